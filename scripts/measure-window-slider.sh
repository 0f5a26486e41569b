#!/usr/bin/env bash
# Measures how long a slider move takes in the desktop program's window under
# Wine in Xvfb, beside the core's own benchmark of the same move
# (BM_slider_rebuild, native, on all cores) run in the same minutes: the
# benchmark before and after the window's measurement, and the ratio of the
# window's median to the benchmark's. The window's moves are timed raw and
# lit, with and without the actual-pixels window open (see
# tests/ui/window_slider_measurement.cpp). Builds both programs first and
# prepares the project's Wine prefix on first use.
#   scripts/measure-window-slider.sh [--sizes 4096,8192] [--moves N] [--rounds N]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-environment.sh

for tool in wine xvfb-run; do
    if ! command -v "$tool" >/dev/null; then
        echo "measure-window-slider: $tool is not installed (scripts/install-dependencies.sh all)" >&2
        exit 1
    fi
done

sizes=4096,8192
arguments=("$@")
for ((i = 0; i < ${#arguments[@]}; ++i)); do
    if [ "${arguments[$i]}" = --sizes ] && [ $((i + 1)) -lt ${#arguments[@]} ]; then
        sizes=${arguments[$((i + 1))]}
    fi
done

cmake --preset linux >/dev/null
cmake --build --preset linux --target quillfen-bench >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows --target window_slider_measurement >/dev/null
program=build/windows/tests/ui/window_slider_measurement.exe
bench=build/linux/bench/quillfen-bench

# The core benchmark's median wall-clock milliseconds for one size, three channels.
core_benchmark() {  # $1: size; prints "name milliseconds"
    "$bench" --benchmark_filter="^BM_slider_rebuild/$1/3\$" --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
        awk -F, '/_median"?,/ { printf "%.2f\n", $3 }'
}

prepare_wine_prefix
echo "machine before: $(uptime)"
declare -A before after
IFS=, read -ra size_list <<<"$sizes"
for size in "${size_list[@]}"; do before[$size]=$(core_benchmark "$size"); done
output=$(mktemp)
status=0
xvfb-run -a -s "-screen 0 1600x1200x24" bash -c '
    wineserver -p
    wine cmd /c exit >/dev/null 2>&1 || true
    status=0
    wine "$0" "$@" || status=$?
    wineserver -k || true
    exit $status' "$program" "$@" | tee "$output" || status=$?
for size in "${size_list[@]}"; do after[$size]=$(core_benchmark "$size"); done
echo "machine after: $(uptime)"
echo
for size in "${size_list[@]}"; do
    echo "BM_slider_rebuild/$size/3 (native, all cores): ${before[$size]} ms before, ${after[$size]} ms after"
    core=$(awk -v a="${before[$size]}" -v b="${after[$size]}" 'BEGIN { printf "%.2f", (a + b) / 2 }')
    grep -E "^window move.* $size: " "$output" | while read -r line; do
        median=$(sed -E 's/.*median +([0-9.]+) ms.*/\1/' <<<"$line")
        what=$(sed -E 's/ +[0-9]+: median.*//' <<<"$line")
        awk -v m="$median" -v c="$core" -v w="$what" \
            'BEGIN { printf "  %-36s %7.2f ms = %.2f x the benchmark\n", w, m, m / c }'
    done
done
rm -f "$output"
exit "$status"
