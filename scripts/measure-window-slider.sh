#!/usr/bin/env bash
# Measures how long a slider move takes in the desktop program's window under
# Wine in Xvfb, beside the core's own benchmark of the same move
# (BM_slider_rebuild, native, on all cores) in the same minutes: for each
# size, the benchmark and the window's rounds alternate (benchmark, window
# round, benchmark, window round, ..., benchmark), and each window round is
# set against the mean of the benchmark just before and just after it, so that
# a change of the machine's load reaches both. The window's moves are timed raw
# and lit, with and without the actual-pixels window open (see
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
rounds=2
moves=40
while [ $# -gt 0 ]; do
    case "$1" in
    --sizes) sizes=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --moves) moves=$2; shift 2 ;;
    *)
        echo "usage: measure-window-slider.sh [--sizes 4096,8192] [--moves N] [--rounds N]" >&2
        exit 2
        ;;
    esac
done

cmake --preset linux >/dev/null
cmake --build --preset linux -j8 --target quillfen-bench >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows -j8 --target window_slider_measurement >/dev/null
program=build/windows/tests/ui/window_slider_measurement.exe
bench=build/linux/bench/quillfen-bench

# The core benchmark's median wall-clock milliseconds for one size, three channels.
core_benchmark() {  # $1: size; prints "name milliseconds"
    "$bench" --benchmark_filter="^BM_slider_rebuild/$1/3\$" --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
        awk -F, '/_median"?,/ { printf "%.2f\n", $3 }'
}

prepare_wine_prefix
# One window round of one size under its own wineserver; its output goes to $2.
window_round() {  # $1: size, $2: output file
    xvfb-run -a -s "-screen 0 1600x1200x24" bash -c '
        wineserver -p
        wine cmd /c exit >/dev/null 2>&1 || true
        status=0
        wine "$0" "$@" || status=$?
        wineserver -k || true
        exit $status' "$program" --sizes "$1" --rounds 1 --moves "$moves" >"$2" 2>&1
}

report=$(mktemp)
output=$(mktemp)
trap 'rm -f "$report" "$output"' EXIT
status=0
IFS=, read -ra size_list <<<"$sizes"
for size in "${size_list[@]}"; do
    previous=$(core_benchmark "$size")
    for ((round = 1; round <= rounds; ++round)); do
        load_before=$(cut -d' ' -f1-3 /proc/loadavg)
        window_round "$size" "$output" || status=$?
        next=$(core_benchmark "$size")
        load_after=$(cut -d' ' -f1-3 /proc/loadavg)
        {
            echo "$size, round $round: BM_slider_rebuild/$size/3 (native, all cores)" \
                "$previous ms before, $next ms after; load $load_before before, $load_after after"
            core=$(awk -v a="$previous" -v b="$next" 'BEGIN { printf "%.2f", (a + b) / 2 }')
            grep -E "^(core alone|window move|  of which|  repaint)" "$output" | sed 's/^/    /'
            grep -E "^window move.* $size: " "$output" | while read -r line; do
                median=$(sed -E 's/.*median +([0-9.]+) ms.*/\1/' <<<"$line")
                what=$(sed -E 's/ +[0-9]+: median.*//' <<<"$line")
                awk -v m="$median" -v c="$core" -v w="$what" \
                    'BEGIN { printf "  %-38s %7.2f ms = %.2f x the benchmark (%.2f ms)\n", w, m, m / c, c }'
            done
            echo
        } | tee -a "$report"
        previous=$next
    done
done
echo "=== summary ($(nproc) cores)"
grep -E "round|x the benchmark" "$report"
exit "$status"
