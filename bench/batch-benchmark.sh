#!/usr/bin/env bash
# Measures a batch run of the compose tool against single runs one after
# another, on pairs of maps drawn by make_batch_maps, with hyperfine. Needs a
# built `linux` preset.
#   bench/batch-benchmark.sh [COUNT SIZE [RUNS]]   default: 200 1024 3
# Prints the mean of each (and its spread), their ratio, and checks that every
# file of the batch is byte-identical to the single run's.
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-200}
size=${2:-1024}
runs=${3:-3}
tool=$PWD/build/linux/cli/quillfen-compose
maps_tool=$PWD/build/linux/bench/make_batch_maps
for program in "$tool" "$maps_tool"; do
    [ -x "$program" ] || { echo "build the linux preset first: $program is missing" >&2; exit 1; }
done

work=$PWD/build/batch-benchmark/$count-$size
mkdir -p "$work/maps"
if [ ! -f "$work/maps/done" ]; then
    echo "drawing $count pairs of $size x $size maps in $work/maps"
    "$maps_tool" "$work/maps" "$count" "$size"
    touch "$work/maps/done"
fi

list=$work/jobs.txt
singles=$work/single-runs.sh
: >"$list"
echo "set -e" >"$singles"
for ((i = 0; i < count; ++i)); do
    n=$(printf '%03d' "$i")
    printf 'maps/base_%s.png\tmaps/detail_%s.png\tbatch/out_%s.png\n' "$n" "$n" "$n" >>"$list"
    echo "'$tool' '$work/maps/base_$n.png' '$work/maps/detail_$n.png' '$work/single/out_$n.png'" >>"$singles"
done

mkdir -p "$work/batch" "$work/single"
hyperfine --runs "$runs" --export-json "$work/times.json" \
    --prepare "rm -f '$work'/batch/*.png '$work'/single/*.png" \
    --command-name "one batch run" "'$tool' --batch '$list'" \
    --command-name "$count single runs" "sh '$singles'"

# hyperfine's preparation empties both folders before every run: run each once more to compare.
rm -f "$work"/batch/*.png "$work"/single/*.png
"$tool" --batch "$list"
sh "$singles"
mismatches=0
for ((i = 0; i < count; ++i)); do
    n=$(printf '%03d' "$i")
    cmp -s "$work/batch/out_$n.png" "$work/single/out_$n.png" || mismatches=$((mismatches + 1))
done
echo "files differing between the batch and the single runs: $mismatches of $count"

python3 - "$work/times.json" <<'PYTHON'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
batch, single = results[0], results[1]
print(f"batch run:   {batch['mean']:.2f} s (+/- {batch['stddev'] or 0:.2f})")
print(f"single runs: {single['mean']:.2f} s (+/- {single['stddev'] or 0:.2f})")
print(f"the batch is {single['mean'] / batch['mean']:.1f} times as fast")
PYTHON
[ "$mismatches" -eq 0 ]
