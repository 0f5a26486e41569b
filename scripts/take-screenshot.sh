#!/usr/bin/env bash
# Takes docs/screenshot.png: starts the desktop program under Wine in a private
# Xvfb screen, opens the two sample maps through File and the open dialog, as a
# user would, and captures the window. Needs xvfb-run, xdotool and ImageMagick;
# build the program first (cmake --preset windows && cmake --build --preset windows).
set -euo pipefail
cd "$(dirname "$0")/.."

program=${QUILLFEN_EXE:-build/windows/ui/quillfen.exe}
output=${1:-docs/screenshot.png}
if [ ! -f "$program" ]; then
    echo "take-screenshot: $program is missing; build the windows preset first" >&2
    exit 1
fi
for tool in xvfb-run xdotool import wine; do
    command -v "$tool" >/dev/null || { echo "take-screenshot: $tool is not installed" >&2; exit 1; }
done
mkdir -p "$(dirname "$output")"

# Wine sees the Linux root as drive Z:.
windows_path() { printf 'Z:%s' "$(realpath "$1")" | tr '/' '\\'; }
export QUILLFEN_PROGRAM=$program
export QUILLFEN_OUTPUT=$(realpath -m "$output")
export QUILLFEN_BACKGROUND=$(windows_path samples/base_map.png)
export QUILLFEN_FOREGROUND=$(windows_path samples/detail_map.png)

xvfb-run -a -s "-screen 0 1600x1200x24" bash -c '
    set -euo pipefail
    source scripts/wine-environment.sh
    prepare_wine_prefix
    wineserver -p
    wine "$QUILLFEN_PROGRAM" 2>/dev/null &
    program_pid=$!
    window=""
    for _ in $(seq 100); do
        # Wine makes the X window before the program centres and shows it.
        window=$(xdotool search --onlyvisible --name "^Quillfen$" 2>/dev/null | head -n 1) &&
            [ -n "$window" ] && break
        sleep 0.2
    done
    if [ -z "$window" ]; then
        echo "take-screenshot: the window did not appear" >&2
        wineserver -k; exit 1
    fi
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$window")"
    # Without a window manager the keyboard goes to the window under the pointer.
    xdotool mousemove $((X + 600)) $((Y + 200))
    sleep 1
    open_map() {  # $1: Down presses in the File menu, $2: the file
        xdotool key alt+f
        for _ in $(seq "$1"); do xdotool key Down; done
        xdotool key Return
        sleep 1.5
        xdotool type --delay 5 "$2"
        xdotool key Return
        sleep 2
        xdotool mousemove $((X + 600)) $((Y + 200))
    }
    open_map 0 "$QUILLFEN_BACKGROUND"
    open_map 1 "$QUILLFEN_FOREGROUND"
    sleep 1
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$QUILLFEN_OUTPUT"
    xdotool key alt+f x
    wait "$program_pid" || true
    wineserver -k || true
'
echo "Wrote $output"
