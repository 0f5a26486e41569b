#!/usr/bin/env bash
# Starts the desktop program, build/windows/ui/quillfen.exe, under Wine on the
# current display, preparing the project's Wine prefix on first use. Prints how
# the run ended. Build it first: cmake --preset windows && cmake --build --preset windows
#   scripts/run-window.sh [BACKGROUND [FOREGROUND]]
# The maps named open in the background and foreground panels; a Linux path
# is given to the program in Windows form (Wine's Z: drive).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-environment.sh

program=${QUILLFEN_EXE:-build/windows/ui/quillfen.exe}
if [ ! -f "$program" ]; then
    echo "run-window: $program is missing; build it with: cmake --preset windows && cmake --build --preset windows --target quillfen" >&2
    exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
    echo "run-window: no display is available (DISPLAY is not set), so the window cannot be shown" >&2
    exit 1
fi
if ! command -v wine >/dev/null; then
    echo "run-window: wine is not installed (apt-get install wine wine64)" >&2
    exit 1
fi

prepare_wine_prefix
arguments=()
for argument in "$@"; do
    if [ -e "$argument" ]; then
        arguments+=("$(winepath -w "$argument")")
    else
        arguments+=("$argument")  # the program says that it cannot be opened
    fi
done
echo "Starting Quillfen under Wine on display $DISPLAY (Wine prefix $WINEPREFIX)"
status=0
wine "$program" "${arguments[@]}" || status=$?
if [ "$status" -eq 0 ]; then
    echo "Quillfen closed normally"
else
    echo "Quillfen ended with exit code $status" >&2
fi
exit "$status"
