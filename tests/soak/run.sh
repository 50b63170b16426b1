#!/usr/bin/env bash
# The soak: 1000 requests through one engine process (engine_soak: complete,
# truncated and failing answers, the decodes of every prompt checked against
# prefix reuse, resident memory), then 1000 requests through the real program
# on the English fixture model and 200 on the cycling one (program_soak.py:
# every reply byte for byte, resident memory). Minutes long, so not part of
# the test run.
#
#   tests/soak/run.sh                 builds into ./build (BUILD_DIR to change)
#   ORACLE_SOAK_REQUESTS=200 tests/soak/run.sh     a shorter engine soak
# shellcheck source=../../tools/script-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/script-lib.sh"
build="${BUILD_DIR:-$root/build}"

BUILD_DIR="$build" bash "$root/tools/setup.sh"
stage "build"
"$build/tests/soak/engine_soak"
stage "engine soak"
ORACLE_PROGRAM="$build/host/tarot-oracle" ORACLE_FIXTURES="$build/fixtures" ORACLE_DATA="$root/tools/sample-data" \
  python3 "$root/tests/soak/program_soak.py"
stage "program soak"
