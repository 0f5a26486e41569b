#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test: native,
# sanitizers, the fuzz targets for a bounded time, and the Windows build
# under Wine in Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh all

jobs=$(nproc)
for preset in linux sanitize; do
    echo "=== $preset: build and test"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset"
done

echo "=== fuzz targets: a minute each"
scripts/run-fuzzers.sh 60

echo "=== windows: build and test under Wine"
source scripts/wine-environment.sh
prepare_wine_prefix
cmake --preset windows
cmake --build --preset windows -j "$jobs"
# One wineserver for the whole run (otherwise each test waits for its own to
# exit), and a screen large enough to hold the whole main window. The first
# program started under a server also starts Wine's own background processes,
# which inherit its output and live as long as the server: start them here,
# with no output, rather than inside a test whose output CTest waits on.
xvfb-run -a -s "-screen 0 1600x1200x24" bash -c '
    wineserver -p
    wine cmd /c exit >/dev/null 2>&1 || true
    status=0
    ctest --preset windows || status=$?
    wineserver -k || true
    exit $status'
echo "=== all presets built and passed"
