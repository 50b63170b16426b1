#!/usr/bin/env bash
# Sets up and builds everything (tools/setup.sh), then runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${BUILD_DIR:-$root/build}"
bash "$here/setup.sh"
start=$(date +%s)
ctest --test-dir "$build" --output-on-failure -j "${ORACLE_JOBS:-$(nproc)}"
echo "== [$(($(date +%s) - start)) s] tests" >&2
