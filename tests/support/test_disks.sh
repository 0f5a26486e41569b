#!/bin/sh
# Mounts (or unmounts) two tiny tmpfs folders for the save tests: one that fills
# up at once and one that is read-only. Mounting needs root; where it is refused
# the folders stay without their "ready" mark and the tests that need them skip.
# A third folder, when named, holds targets that only the host can make for the
# Windows build under Wine: a symbolic link to a file and a pipe.
action=$1
small=$2
read_only=$3
special=$4

unmount() {
    for dir in "$small" "$read_only"; do
        if mountpoint -q "$dir" 2>/dev/null; then umount "$dir" 2>/dev/null || umount -l "$dir"; fi
    done
}

case "$action" in
mount)
    unmount
    mkdir -p "$small" "$read_only"
    rm -f "$small/ready" "$read_only/ready"
    if mount -t tmpfs -o size=128k,mode=0777 quillfen-small "$small" 2>/dev/null; then
        touch "$small/ready"
    fi
    if mount -t tmpfs -o size=64k,mode=0777 quillfen-read-only "$read_only" 2>/dev/null; then
        touch "$read_only/ready"
        mount -o remount,ro "$read_only" 2>/dev/null || rm -f "$read_only/ready"
    fi
    if [ -n "$special" ]; then
        rm -rf "$special"
        mkdir -p "$special"
        printf 'old contents' >"$special/real.png"
        ln -s real.png "$special/link.png"
        mkfifo "$special/pipe" && touch "$special/ready"
    fi
    ;;
unmount)
    unmount
    ;;
esac
exit 0
