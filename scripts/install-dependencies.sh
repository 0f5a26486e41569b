#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, if any is missing.
#   scripts/install-dependencies.sh [native|all]
# native: compilers (clang and its libFuzzer runtime for the fuzz targets), CMake,
#         GoogleTest, Google Benchmark, stb.
# all:    native plus the mingw-w64 cross compiler, Wine with its own fonts and a
#         CJK font (for the window's captions, title bar and file names), Xvfb and xdotool.
set -euo pipefail

set_name=${1:-all}
packages=(cmake ninja-build g++ clang libclang-rt-14-dev make pkg-config googletest libgtest-dev libbenchmark-dev libstb-dev)
if [ "$set_name" = all ]; then
    packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 xvfb xauth
               fonts-wine fonts-wqy-microhei xdotool x11-utils imagemagick)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_command=()
[ "$(id -u)" -eq 0 ] || sudo_command=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_command[@]}" apt-get update
"${sudo_command[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
