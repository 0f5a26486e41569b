#!/usr/bin/env python3
"""Finds include cycles among the project's units outside tests/.

A unit is a header and its source (io/decode/image_kind.h and .cpp): a source
that includes a header makes its unit depend on that header's unit, so that a
cycle through two sources that include each other's headers is found as well
as one between headers. Prints each cycle found and exits 1 when there is one.
"""
import os
import re
import sys

FOLDERS = ["core", "io", "cli", "ui"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def unit_of(path):
    return os.path.splitext(path)[0]


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    edges = {}
    for folder in FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                with open(os.path.join(root, path), encoding="utf-8") as source:
                    included = INCLUDE.findall(source.read())
                unit = unit_of(path)
                targets = edges.setdefault(unit, set())
                for header in included:
                    if header.split("/")[0] in FOLDERS and unit_of(header) != unit:
                        targets.add(unit_of(header))
    # Tarjan's strongly connected components: every component of more than one
    # unit holds a cycle.
    index, low, on_stack, stack, components = {}, {}, set(), [], []

    def visit(unit):
        index[unit] = low[unit] = len(index)
        stack.append(unit)
        on_stack.add(unit)
        for target in sorted(edges.get(unit, ())):
            if target not in index:
                visit(target)
                low[unit] = min(low[unit], low[target])
            elif target in on_stack:
                low[unit] = min(low[unit], index[target])
        if low[unit] == index[unit]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == unit:
                    break
            if len(component) > 1:
                components.append(sorted(component))

    sys.setrecursionlimit(10000)
    for unit in sorted(edges):
        if unit not in index:
            visit(unit)
    count = sum(len(targets) for targets in edges.values())
    print(f"{len(edges)} units, {count} include edges between them")
    for component in components:
        print("cycle: " + " <-> ".join(component))
    if not components:
        print("no include cycle")
    return 1 if components else 0


if __name__ == "__main__":
    sys.exit(main())
