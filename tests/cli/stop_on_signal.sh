#!/bin/sh
# Interrupts a long batch with SIGTERM once its first output is written: the
# tool must exit 1 saying how many jobs were left undone, every output it
# wrote must be whole, and no temporary file may stay behind. (SIGINT is the
# same to the tool, but a shell starts a background job ignoring it, and a
# signal ignored from the start stays ignored.)
#   stop_on_signal.sh TOOL SAMPLES REFERENCE WORK_FOLDER
set -eu
tool=$1 samples=$2 reference=$3 work=$4
rm -rf "$work"
mkdir -p "$work/out"
jobs=300
i=0
while [ $i -lt $jobs ]; do
    printf '%s\t%s\tout/%03d.png\n' "$samples/base_map.png" "$samples/detail_map.png" $i
    i=$((i + 1))
done >"$work/jobs.txt"

"$tool" -j 2 --batch "$work/jobs.txt" 2>"$work/stderr" &
pid=$!
waited=0
while [ -z "$(ls "$work/out" | grep '\.png$' || true)" ]; do
    sleep 0.05
    waited=$((waited + 1))
    [ $waited -lt 1200 ] || { echo "no output after a minute"; kill $pid; exit 1; }
done
kill -TERM $pid
status=0
wait $pid || status=$?

cat "$work/stderr"
[ $status -eq 1 ] || { echo "exit status $status, expected 1"; exit 1; }
grep -q "^quillfen-compose: stopped: [0-9]* jobs* left undone$" "$work/stderr" ||
    { echo "no line on the jobs left undone"; exit 1; }
written=$(ls "$work/out" | grep -c '\.png$' || true)
undone=$(sed -n 's/^quillfen-compose: stopped: \([0-9]*\) jobs* left undone$/\1/p' "$work/stderr")
[ $((written + undone)) -eq $jobs ] ||
    { echo "$written written and $undone undone make no $jobs"; exit 1; }
leftovers=$(ls "$work/out" | grep -v '\.png$' || true)
[ -z "$leftovers" ] || { echo "left behind: $leftovers"; exit 1; }
for output in "$work"/out/*.png; do
    cmp -s "$output" "$reference" || { echo "$output is not the whole composite"; exit 1; }
done
echo "stopped after $written of $jobs jobs"
