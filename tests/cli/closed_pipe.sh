#!/bin/sh
# Standard output closed by its reader before the image is written whole (the
# composite is far larger than a pipe holds): the tool must say so and exit 1,
# not die by SIGPIPE.
#   closed_pipe.sh TOOL SAMPLES WORK_FOLDER
set -eu
tool=$1 samples=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
# The reader takes a few bytes and goes; the shell reports the tool's status.
{
    status=0
    "$tool" --format png "$samples/base_map.png" "$samples/detail_map.png" - 2>"$work/stderr" ||
        status=$?
    echo $status >"$work/status"
} | head -c 16 >/dev/null
status=$(cat "$work/status")
cat "$work/stderr"
[ "$status" -eq 1 ] || { echo "exit status $status, expected 1"; exit 1; }
grep -qx "quillfen-compose: standard output: the program reading standard output closed it before the image was written whole" "$work/stderr" ||
    { echo "no message on the closed pipe"; exit 1; }
echo "reported the closed pipe"
