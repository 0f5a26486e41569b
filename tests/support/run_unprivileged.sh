#!/bin/sh
# Runs a test program as an unprivileged user (nobody) when started as root,
# for tests of what permissions refuse: root passes every permission check, so
# those tests skip themselves under root. The program is copied into a fresh
# folder that the user owns, which is also its temporary folder (the build
# tree may lie where the user cannot reach), and the folder goes afterwards.
# Started by any other user, the program runs as that user, unchanged.
# Usage: run_unprivileged.sh program [argument...]
set -eu
if [ "$(id -u)" -ne 0 ]; then
    exec "$@"
fi
user=nobody
program=$1
shift
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$program" "$folder/"
chown -R "$user" "$folder"
status=0
TMPDIR=$folder setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups -- \
    "$folder/$(basename "$program")" "$@" || status=$?
exit "$status"
