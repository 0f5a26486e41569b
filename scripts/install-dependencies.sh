#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, if any is missing.
#   scripts/install-dependencies.sh [native|all]
# native: compilers (clang and its libFuzzer runtime for the fuzz targets), CMake,
#         GoogleTest, Google Benchmark, stb, CLI11, hyperfine (batch benchmark),
#         zlib (16-bit PNG files) and libpng (their reference in the tests and benchmarks).
# all:    native plus the mingw-w64 cross compiler and its zlib, Wine with its own fonts and a
#         CJK font (for the window's captions, title bar and file names), Xvfb and xdotool.
set -euo pipefail

set_name=${1:-all}
packages=(cmake ninja-build g++ clang libclang-rt-14-dev make pkg-config googletest libgtest-dev libbenchmark-dev libstb-dev
          libcli11-dev hyperfine zlib1g-dev libpng-dev)
if [ "$set_name" = all ]; then
    packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 xvfb xauth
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
