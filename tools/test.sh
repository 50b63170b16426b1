#!/usr/bin/env bash
# Builds everything, natively (tools/setup.sh) and for Windows
# (tools/build-windows.sh), then runs every test: the Windows exe and its unit
# tests run under Wine beside the native ones.
#
#   BUILD_DIR=dir WINDOWS_BUILD_DIR=dir tools/test.sh   (defaults: build/, build-windows/)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${BUILD_DIR:-$root/build}"
windows_build="$(realpath -m "${WINDOWS_BUILD_DIR:-$root/build-windows}")"
BUILD_DIR="$windows_build" bash "$here/build-windows.sh"
ORACLE_CMAKE_ARGS="${ORACLE_CMAKE_ARGS:-} -DORACLE_WINDOWS_BUILD_DIR=$windows_build" \
  BUILD_DIR="$build" bash "$here/setup.sh"
start=$(date +%s)
# Once, before the tests that share it start.
bash "$here/wine-env.sh" init
ctest --test-dir "$build" --output-on-failure -j "${ORACLE_JOBS:-$(nproc)}"
echo "== [$(($(date +%s) - start)) s] tests" >&2
# Sanitizers, a fuzz smoke and a memcheck session on top.
BUILD_DIR="$build" bash "$here/test-hardening.sh"
