#!/usr/bin/env bash
# Runs a Windows program of the tests under Wine: wine-test-launcher.sh WINE
# PROGRAM [ARGUMENTS...]. On a loaded machine Wine now and then fails to start
# a program at all: it exits with a failure within a moment, having written
# nothing. Such a start is made again, up to twice. A program that ran writes
# something first (every test program does), so a test that ran and failed is
# never run again: its status and output are passed on as they are.
set -u
wine_program="$1"
shift
output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
for attempt in 1 2 3; do
    started=$SECONDS
    "$wine_program" "$@" >"$output" 2>"$errors"
    status=$?
    if [ "$status" -eq 0 ] || [ -s "$output" ] || [ -s "$errors" ] ||
        [ $((SECONDS - started)) -gt 5 ]; then
        break
    fi
    echo "wine-test-launcher: $1 did not start (status $status), attempt $attempt" >&2
done
cat "$output"
cat "$errors" >&2
exit "$status"
