#!/usr/bin/env bash
# Cross-builds the Windows program (64-bit, MinGW-w64) on Debian 12: installs
# the cross compiler and Wine if missing (as root), builds the pinned llama.cpp
# for Windows, then configures and builds the program and its unit tests
# (GoogleTest built from Debian's sources) into build-windows/. The exe is
# linked fully static and needs no DLL beyond Windows' own.
#
#   tools/build-windows.sh            build into ./build-windows
#   BUILD_DIR=dir tools/build-windows.sh
#
# Prints where the exe is, its size and the DLLs it imports. Run it with
# tools/wine-env.sh run <exe>.
# shellcheck source=script-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/script-lib.sh"
build="${BUILD_DIR:-$root/build-windows}"
toolchain="$root/tools/windows/x86_64-w64-mingw32.cmake"
objdump=x86_64-w64-mingw32-objdump

# Debian packages, installed only when missing so a warm machine skips apt.
packages=(cmake ninja-build git python3 openssl ca-certificates libgtest-dev
          g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          wine wine64)
command -v npm >/dev/null || packages+=(npm)
install_missing "${packages[@]}"

stage "llama.cpp (pinned, cross-built for Windows)"
pin_llama --toolchain "$toolchain"

stage "configure"
# llama.cpp's CMake package caches its library's path (llama_LIBRARY); it is
# dropped so that an existing build folder follows a new cache entry.
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release \
  -DORACLE_BUILD_TESTS=ON \
  -Dllama_DIR="$llama_prefix/lib/cmake/llama" -Dggml_DIR="$llama_prefix/lib/cmake/ggml" \
  -Ullama_LIBRARY >/dev/null
stage "build"
cmake --build "$build" -j "$jobs"
stage "built"

exe="$build/host/tarot-oracle.exe"
[ -f "$exe" ] || fail "the build left no $exe"
echo "exe:     $exe"
echo "size:    $(stat -c %s "$exe") bytes"
echo "imports: $("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u | tr '\n' ' ')"
