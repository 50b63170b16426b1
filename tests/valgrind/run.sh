#!/usr/bin/env bash
# valgrind memcheck over one session of the real program on the English
# fixture model: complete answers, a failed request and so a reset, more
# answers, end of input. Passes when valgrind reports no error and no leak of
# any kind (still reachable included), apart from the suppressions in
# oracle.supp, which list what the dependency owns.
#
#   tests/valgrind/run.sh             the program of ./build (BUILD_DIR to change)
# shellcheck source=../../tools/script-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/script-lib.sh"
build="${BUILD_DIR:-$root/build}"
here="$root/tests/valgrind"

install_missing valgrind

logs="$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
valgrind=(valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all
          --errors-for-leak-kinds=all --num-callers=40
          --error-exitcode=99 --gen-suppressions=all --suppressions="$here/oracle.supp"
          --log-file="$logs/memcheck.%p.log")
status=0
ORACLE_PROGRAM="$build/host/tarot-oracle" ORACLE_FIXTURES="$build/fixtures" ORACLE_DATA="$root/tools/sample-data" \
  python3 "$root/tests/soak/program_soak.py" --requests 6 --failure-every 4 --cycle-requests 0 \
  --launcher "${valgrind[*]@Q}" || status=1

for log in "$logs"/memcheck.*.log; do
  echo "== $(basename "$log"): $(sed -n 's/^==[0-9]*== Command: //p' "$log")"
  grep -E 'ERROR SUMMARY|in use at exit|total heap usage|definitely lost|indirectly lost|possibly lost|still reachable|suppressed:' "$log" |
    sed 's/^==[0-9]*== */   /'
  grep -q 'ERROR SUMMARY: 0 errors' "$log" || status=1
  grep -q 'in use at exit: 0 bytes' "$log" || grep -q 'still reachable: 0 bytes' "$log" || status=1
done
[ "$status" = 0 ] || echo "valgrind found errors or leaks: see $logs" >&2
exit "$status"
