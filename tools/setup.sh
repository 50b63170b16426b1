#!/usr/bin/env bash
# Installs what the build needs (Debian 12, as root), fetches and builds the
# pinned llama.cpp, then configures and builds the program, its tools and its
# tests into build/. Idempotent: a second run only rebuilds what changed.
#
#   tools/setup.sh            build into ./build
#   BUILD_DIR=dir tools/setup.sh
#   ORACLE_CMAKE_ARGS="-DORACLE_SANITIZE=ON" tools/setup.sh   extra configure options
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${BUILD_DIR:-$root/build}"
jobs="${ORACLE_JOBS:-$(nproc)}"

# shellcheck source=script-lib.sh
. "$here/script-lib.sh"

# Debian packages, installed only when missing so a warm machine skips apt.
packages=(cmake ninja-build g++ git binutils libgtest-dev libgmock-dev python3 openssl ca-certificates qemu-user)
command -v npm >/dev/null || packages+=(npm)
install_missing "${packages[@]}"

stage "llama.cpp (pinned)"
mapfile -t pin < <(ORACLE_JOBS="$jobs" bash "$here/llama-pin.sh")
llama_src="${pin[0]}"
llama_prefix="${pin[1]}"

stage "configure"
read -r -a extra_args <<<"${ORACLE_CMAKE_ARGS:-}"
# llama.cpp's CMake package caches its library's path (llama_LIBRARY); it is
# dropped so that an existing build folder follows a new cache entry.
cmake -S "$root" -B "$build" -G Ninja "${extra_args[@]}" \
  -DCMAKE_PREFIX_PATH="$llama_prefix" \
  -Dllama_DIR="$llama_prefix/lib/cmake/llama" -Dggml_DIR="$llama_prefix/lib/cmake/ggml" \
  -Ullama_LIBRARY \
  -DORACLE_LLAMA_MODELS_DIR="$llama_src/models" >/dev/null
stage "build"
cmake --build "$build" -j "$jobs"
stage "built"
