#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) in
# build/fuzz, runs each over the kept crashers, then fuzzes each for a bounded
# time from the generated seed corpus. Fails on any finding.
#   scripts/run-fuzzers.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLFEN_FUZZ=ON -DQUILLFEN_BUILD_TESTS=OFF -DQUILLFEN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# A fresh seed corpus each run; the working corpus grows between runs.
rm -rf "$build/seeds" "$build/findings"
mkdir -p "$build/findings"
"$build/fuzz/make_seed_corpus" "$build/seeds"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
crashers=()
for file in fuzz/crashers/*; do
    [ "$(basename "$file")" = README.md ] || crashers+=("$file")
done

for target in load round_trip probe; do
    fuzzer="$build/fuzz/${target}_fuzzer"
    if [ ${#crashers[@]} -gt 0 ]; then
        echo "=== $target: the kept crashers"
        "$fuzzer" -runs=1 "${crashers[@]}"
    fi
    echo "=== $target: fuzzing for $seconds s"
    mkdir -p "$build/corpus/$target"
    "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$target-" "$build/corpus/$target" "$build/seeds/$target" \
        2>"$build/$target.log" || {
        tail -40 "$build/$target.log"
        echo "$target: a finding, kept in $build/findings (add it to fuzz/crashers)" >&2
        exit 1
    }
    grep -E "stat::number_of_executed_units|Done" "$build/$target.log" | tail -2
done
echo "=== fuzzing found nothing"
