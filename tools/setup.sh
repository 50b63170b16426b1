#!/usr/bin/env bash
# Installs what the build needs (Debian 12, as root), fetches and builds the
# pinned llama.cpp, then configures and builds the program, its tools and its
# tests into build/. Idempotent: a second run only rebuilds what changed.
#
#   tools/setup.sh [CMAKE_ARG...]     build into ./build; CMAKE_ARGs are added
#                                     to the configure step (-DORACLE_SANITIZE=ON)
#   BUILD_DIR=dir tools/setup.sh
# shellcheck source=script-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/script-lib.sh"
build="${BUILD_DIR:-$root/build}"

# Debian packages, installed only when missing so a warm machine skips apt.
packages=(cmake ninja-build g++ git binutils libgtest-dev libgmock-dev python3 openssl ca-certificates qemu-user
          shellcheck)
command -v npm >/dev/null || packages+=(npm)
install_missing "${packages[@]}"

stage "llama.cpp (pinned)"
pin_llama

stage "configure"
# llama.cpp's CMake package caches its library's path (llama_LIBRARY); it is
# dropped so that an existing build folder follows a new cache entry.
cmake -S "$root" -B "$build" -G Ninja "$@" \
  -DCMAKE_PREFIX_PATH="$llama_prefix" \
  -Dllama_DIR="$llama_prefix/lib/cmake/llama" -Dggml_DIR="$llama_prefix/lib/cmake/ggml" \
  -Ullama_LIBRARY \
  -DORACLE_LLAMA_MODELS_DIR="$llama_src/models" >/dev/null
stage "build"
cmake --build "$build" -j "$jobs"
stage "built"
