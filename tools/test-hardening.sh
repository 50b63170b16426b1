#!/usr/bin/env bash
# The hardening checks that follow the ordinary tests (tools/test.sh runs this
# at its end):
#   1. the unit and end-to-end suites on a build of our code instrumented with
#      AddressSanitizer and UndefinedBehaviorSanitizer (LeakSanitizer included);
#   2. a short smoke run of every fuzz harness (tests/fuzz/run.sh), about
#      ORACLE_FUZZ_SECONDS (30) in all;
#   3. valgrind memcheck over one session of the ordinary build's program
#      (tests/valgrind/run.sh).
# Installs what is missing (clang, its fuzzer runtime, valgrind) as root.
#
#   BUILD_DIR=dir tools/test-hardening.sh    the ordinary build (./build)
# shellcheck source=script-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/script-lib.sh"
build="${BUILD_DIR:-$root/build}"
sanitize_build="${ORACLE_SANITIZE_BUILD_DIR:-$root/build-asan}"
fuzz_build="${ORACLE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
fuzz_seconds="${ORACLE_FUZZ_SECONDS:-30}"

BUILD_DIR="$sanitize_build" bash "$root/tools/setup.sh" -DORACLE_SANITIZE=ON
stage "sanitizer build"
# A sanitizer finding ends the process with 86, which no outcome of the
# program shares (a leak found at exit would otherwise look like exit code 1).
export ASAN_OPTIONS="detect_leaks=1:exitcode=86:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=86"
# The suites of our own code; the instruction check and the benchmark have
# nothing to add on instrumented code.
ctest --test-dir "$sanitize_build" --output-on-failure -j "$jobs" -L '^(unit|fixtures|e2e|fuzz)$'
unset ASAN_OPTIONS UBSAN_OPTIONS
stage "sanitizer tests"

# Each harness gets an equal share of the budget, as many at once as cores.
harnesses=$(find "$root/tests/fuzz" -maxdepth 1 -name '*_fuzzer.cc' | wc -l)
parallel=$((jobs < harnesses ? jobs : harnesses))
rounds=$(((harnesses + parallel - 1) / parallel))
per_harness=$((fuzz_seconds / rounds > 2 ? fuzz_seconds / rounds : 2))
BUILD_DIR="$fuzz_build" bash "$root/tests/fuzz/run.sh" "$per_harness" "$jobs"
stage "fuzz smoke ($per_harness s per harness)"

BUILD_DIR="$build" bash "$root/tests/valgrind/run.sh"
stage "valgrind session"
