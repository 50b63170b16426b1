#!/usr/bin/env bash
# Builds everything, natively (tools/setup.sh) and for Windows
# (tools/build-windows.sh), compiles the patched llama.cpp's CPU backend in the
# configurations its users pick (tools/llama/compile-check.sh), then runs every
# test: the Windows exe and its unit tests run under Wine beside the native ones.
#
#   BUILD_DIR=dir WINDOWS_BUILD_DIR=dir tools/test.sh   (defaults: build/, build-windows/)
# shellcheck source=script-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/script-lib.sh"
build="${BUILD_DIR:-$root/build}"
windows_build="$(realpath -m "${WINDOWS_BUILD_DIR:-$root/build-windows}")"
BUILD_DIR="$windows_build" bash "$root/tools/build-windows.sh"
BUILD_DIR="$build" bash "$root/tools/setup.sh" -DORACLE_WINDOWS_BUILD_DIR="$windows_build"
stage "builds"
# The patched library's CPU backend in the configurations users of its source
# pick (compiled only; stamped in the cache, so a warm machine skips it).
bash "$root/tools/llama/compile-check.sh"
# Once, before the tests that share it start.
bash "$root/tools/wine-env.sh" init
ctest --test-dir "$build" --output-on-failure -j "$jobs"
stage "tests"
# Sanitizers, a fuzz smoke and a memcheck session on top.
BUILD_DIR="$build" bash "$root/tools/test-hardening.sh"
