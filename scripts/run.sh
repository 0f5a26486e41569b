#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quillfen. Where the desktop
# program cannot be shown (no display), composes the sample maps with the
# compose tool instead and says where the result went.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${DISPLAY:-}" ] && [ -x scripts/run-window.sh ]; then
    scripts/install-dependencies.sh all
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target quillfen quillfen-compose
    exec scripts/run-window.sh
fi

scripts/install-dependencies.sh native
cmake --preset linux >/dev/null
cmake --build --preset linux --target quillfen-compose
output=build/sample_composite.png
[ -n "${DISPLAY:-}" ] || echo "No display is available (DISPLAY is not set): composing the sample maps instead."
build/linux/cli/quillfen-compose -v samples/base_map.png samples/detail_map.png "$output"
echo "Wrote the composite of samples/base_map.png and samples/detail_map.png to $(pwd)/$output"
