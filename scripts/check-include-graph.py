#!/usr/bin/env python3
"""Checks the include graph of the project's code outside tests/.

A unit is a header and its source (io/decode/image_kind.h and .cpp): a source
that includes a header makes its unit depend on that header's unit, so that a
cycle through two sources that include each other's headers is found as well
as one between headers. Two checks:
- no include cycle: no unit reaches itself;
- the layers: each folder (room) includes only the rooms below it (ROOMS).
Prints what it finds and exits 1 when either check fails.
"""
import os
import re
import sys

FOLDERS = ["core", "io", "cli", "ui"]
# Each room and what its units may include (folders, or single units), the
# longest matching room applying. decode/ and encode/ stand side by side: the
# one shared piece of a format between them is the BC4 block's definition
# (header only), which the BC5 encoder's kernels decode to measure a block.
ROOMS = {
    "core": ["core"],
    "io/platform": ["io/platform"],
    "io/files": ["core", "io/files", "io/platform/windows_headers"],
    "io/checksums": ["core", "io/checksums"],
    "io/decode": ["core", "io/decode", "io/files", "io/checksums"],
    "io/encode": ["core", "io/encode", "io/checksums", "io/decode/bc4_block"],
    "io": ["core", "io"],
    "cli": ["core", "io", "cli"],
    "ui": ["core", "io", "ui"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def unit_of(path):
    return os.path.splitext(path)[0]


def room_of(unit):
    matches = [room for room in ROOMS if unit == room or unit.startswith(room + "/")]
    return max(matches, key=len)


def allowed(unit, target):
    return any(target == entry or target.startswith(entry + "/") for entry in ROOMS[room_of(unit)])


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
    crossings = [(unit, target) for unit in sorted(edges) for target in sorted(edges[unit])
                 if not allowed(unit, target)]
    for unit, target in crossings:
        print(f"layer crossed: {unit} ({room_of(unit)}) includes {target}")
    if not crossings:
        print("every room includes only the rooms below it")
    return 1 if components or crossings else 0


if __name__ == "__main__":
    sys.exit(main())
