#!/usr/bin/env bash
# Takes docs/lit_preview.png and docs/actual_pixels.png: starts the desktop
# program under Wine in a private Xvfb screen with the two sample maps on its
# command line, turns on View > Lit Preview (Ctrl+L) and captures the window,
# then opens View > Actual Pixels... (Ctrl+1), zooms in two steps with the
# wheel and captures that window. Needs xvfb-run, xdotool and ImageMagick;
# build the program first (cmake --preset windows && cmake --build --preset windows).
set -euo pipefail
cd "$(dirname "$0")/.."

program=${QUILLFEN_EXE:-build/windows/ui/quillfen.exe}
if [ ! -f "$program" ]; then
    echo "take-view-screenshots: $program is missing; build the windows preset first" >&2
    exit 1
fi
for tool in xvfb-run xdotool import wine; do
    command -v "$tool" >/dev/null || { echo "take-view-screenshots: $tool is not installed" >&2; exit 1; }
done

# Wine sees the Linux root as drive Z:.
windows_path() { printf 'Z:%s' "$(realpath "$1")" | tr '/' '\\'; }
export QUILLFEN_PROGRAM=$program
export QUILLFEN_LIT=$(realpath -m docs/lit_preview.png)
export QUILLFEN_ACTUAL=$(realpath -m docs/actual_pixels.png)
export QUILLFEN_BACKGROUND=$(windows_path samples/base_map.png)
export QUILLFEN_FOREGROUND=$(windows_path samples/detail_map.png)

xvfb-run -a -s "-screen 0 1600x1200x24" bash -c '
    set -euo pipefail
    source scripts/wine-environment.sh
    prepare_wine_prefix
    wineserver -p
    wine "$QUILLFEN_PROGRAM" "$QUILLFEN_BACKGROUND" "$QUILLFEN_FOREGROUND" 2>/dev/null &
    program_pid=$!
    find_window() {  # $1: the title, as a regular expression
        local found=""
        for _ in $(seq 100); do
            found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) &&
                [ -n "$found" ] && break
            sleep 0.2
        done
        echo "$found"
    }
    window=$(find_window "^Quillfen$")
    if [ -z "$window" ]; then
        echo "take-view-screenshots: the window did not appear" >&2
        wineserver -k; exit 1
    fi
    sleep 2
    eval "$(xdotool getwindowgeometry --shell "$window")"
    main_x=$X main_y=$Y main_width=$WIDTH main_height=$HEIGHT
    # Without a window manager the keyboard goes to the window under the pointer.
    xdotool mousemove $((main_x + 600)) $((main_y + 200))
    sleep 0.5
    xdotool key ctrl+l
    # The light moved by a drag on the composite panel, towards its upper left.
    xdotool mousemove $((main_x + 777 + 250)) $((main_y + 280))
    xdotool mousedown 1
    xdotool mousemove $((main_x + 777 + 120)) $((main_y + 180))
    sleep 0.3
    xdotool mousemove $((main_x + 777 + 90)) $((main_y + 150))
    xdotool mouseup 1
    sleep 1
    import -window root -crop "${main_width}x${main_height}+${main_x}+${main_y}" +repage "$QUILLFEN_LIT"
    xdotool key ctrl+l
    sleep 0.5
    xdotool key ctrl+1
    actual=$(find_window "^Actual Pixels")
    if [ -z "$actual" ]; then
        echo "take-view-screenshots: the actual-pixels window did not appear" >&2
        wineserver -k; exit 1
    fi
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$actual")"
    xdotool mousemove $((X + 200)) $((Y + 200))
    sleep 0.3
    xdotool click 4
    sleep 0.5
    xdotool click 4
    sleep 1
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$QUILLFEN_ACTUAL"
    xdotool key Escape
    xdotool mousemove $((main_x + 600)) $((main_y + 200))
    sleep 0.5
    xdotool key alt+f x
    wait "$program_pid" || true
    wineserver -k || true
'
echo "Wrote docs/lit_preview.png and docs/actual_pixels.png"
