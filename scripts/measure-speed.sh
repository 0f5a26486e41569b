#!/usr/bin/env bash
# Measures the rebuilds against the plain composition at 1, 2 and all cores
# and prints the README's speed table (Markdown). Needs a built `linux` preset
# and python3.
#   scripts/measure-speed.sh [sizes regex, default 1024|2048|4096|8192]
# Medians of 5 repetitions, the cases interleaved at random so that a busy
# moment of the machine does not fall on one case only.
set -euo pipefail
cd "$(dirname "$0")/.."

bench=build/linux/bench/quillfen-bench
sizes=${1:-1024|2048|4096|8192}
cores=$(nproc)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

filter="BM_(straightforward_rebuild|slider_rebuild|load_rebuild|first_load_rebuild|preview|stb_preview|blend|full_blend|straightforward_blend)/($sizes)/"
for threads in 1 2 "$cores"; do
    "$bench" --threads "$threads" --benchmark_filter="$filter" \
        --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true \
        --benchmark_format=json >"$out/$threads.json"
done

python3 - "$out" "$cores" <<'EOF'
import json, sys, os
folder, cores = sys.argv[1], sys.argv[2]
runs = {}
for threads in ("1", "2", cores):
    with open(os.path.join(folder, threads + ".json")) as f:
        data = json.load(f)
    medians = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"]] = b["real_time"]  # milliseconds
    runs[threads] = medians

def row(label, ours, baseline, size, channels):
    cells = []
    base_name = f"BM_{baseline}/{size}/{channels}"
    for threads in ("1", "2", cores):
        m = runs[threads]
        name = f"BM_{ours}/{size}/{channels}"
        if name in m and base_name in m:
            cells.append(f"{m[name]:.1f} ms ({m[base_name] / m[name]:.1f}x)")
        else:
            cells.append("-")
    base = runs["1"].get(base_name)
    base_text = f"{base:.0f} ms" if base else "-"
    print(f"| {label} | {size} | {channels} | {base_text} | " + " | ".join(cells) + " |")

sizes = sorted({int(n.split("/")[1]) for n in runs["1"]})
print(f"| case | size | channels | baseline, 1 thread | 1 thread | 2 threads | {cores} threads |")
print("|---|---|---|---|---|---|---|")
for ours, baseline, label in (
        ("slider_rebuild", "straightforward_rebuild", "slider notification"),
        ("load_rebuild", "straightforward_rebuild", "new map, sizes as before"),
        ("first_load_rebuild", "straightforward_rebuild", "first map"),
        ("preview", "stb_preview", "preview"),
        ("blend", "straightforward_blend", "blend of a slider move"),
        ("full_blend", "straightforward_blend", "whole blend")):
    for size in sizes:
        for channels in (3, 4):
            row(label, ours, baseline, size, channels)
EOF
