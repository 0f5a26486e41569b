#!/usr/bin/env bash
# Measures how long File > Save Merged... keeps the desktop program's window
# busy under Wine in Xvfb: two maps like the save benchmarks' loaded into the
# real window, the composite saved through the menu command and its dialog, the
# seconds from the dialog closing to the window being free again printed for
# each format and repetition. Builds the windows preset's measurement program
# first and prepares the project's Wine prefix on first use.
#   scripts/measure-window-save.sh [--size N] [--repetitions N] [--formats png,jpeg,tga,bmp]
# Defaults: 8192, 3 repetitions, all four formats (PNG first in each round).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-environment.sh

for tool in wine xvfb-run; do
    if ! command -v "$tool" >/dev/null; then
        echo "measure-window-save: $tool is not installed (scripts/install-dependencies.sh all)" >&2
        exit 1
    fi
done

cmake --preset windows >/dev/null
cmake --build --preset windows --target window_save_measurement
program=build/windows/tests/ui/window_save_measurement.exe

prepare_wine_prefix
echo "machine before: $(uptime)"
# One wineserver for the run, started with Wine's background processes before
# the measurement so that their start-up is not part of it; a screen that holds
# the whole window.
status=0
xvfb-run -a -s "-screen 0 1600x1200x24" bash -c '
    wineserver -p
    wine cmd /c exit >/dev/null 2>&1 || true
    status=0
    wine "$0" "$@" || status=$?
    wineserver -k || true
    exit $status' "$program" "$@" || status=$?
echo "machine after: $(uptime)"
exit "$status"
