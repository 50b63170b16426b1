#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (instrumented with ASan and UBSan)
# and runs each for SECONDS, as many at once as there are cores, then prints
# the executions and findings of each. A finding (crash, failed property,
# hang, leak) is copied into tests/fuzz/corpus/<harness>/ so that the
# project's build replays it as a regression test from then on; the script
# then exits 1.
#
#   tests/fuzz/run.sh SECONDS [JOBS]
#   BUILD_DIR=dir tests/fuzz/run.sh 60      build elsewhere than build-fuzz
#
# The growing working corpus stays in the build folder, so later runs start
# where earlier ones ended.
# shellcheck source=../../tools/script-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/script-lib.sh"
here="$root/tests/fuzz"
seconds="${1:?usage: tests/fuzz/run.sh SECONDS [JOBS]}"
jobs="${2:-$jobs}"
build="${BUILD_DIR:-$root/build-fuzz}"

# clang and its fuzzer runtime (libclang-rt-dev).
install_missing cmake ninja-build clang libclang-rt-dev

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

# The reply harness needs inputs past the 8192-byte cut.
declare -A max_len=([reply_fuzzer]=9000 [card_catalogue_fuzzer]=8192)

harnesses=()
for program in "$build"/*_fuzzer; do harnesses+=("$(basename "$program")"); done

run_one() {
  local name="$1"
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  "$build/$name" "$build/corpus/$name" "$here/corpus/$name" \
    -max_total_time="$seconds" -max_len="${max_len[$name]:-4096}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$name/" \
    >"$build/$name.log" 2>&1 || true
}

for name in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$name" &
done
wait

total=0
found=0
printf '%-32s %14s %10s\n' harness executions findings
for name in "${harnesses[@]}"; do
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.log" | tail -1)"
  findings=()
  for finding in "$build/findings/$name"/*; do
    [ -f "$finding" ] || continue
    findings+=("$finding")
    cp "$finding" "$here/corpus/$name/"
  done
  printf '%-32s %14s %10s\n' "$name" "${runs:-?}" "${#findings[@]}"
  if [ -z "$runs" ] || [ ${#findings[@]} -gt 0 ]; then
    found=1
    grep -E 'ERROR|property failed|SUMMARY' "$build/$name.log" | head -5 >&2 || true
    for finding in "${findings[@]}"; do
      echo "   kept $name/$(basename "$finding") in tests/fuzz/corpus" >&2
      rm -f "$finding"
    done
  fi
  total=$((total + ${runs:-0}))
done
printf '%-32s %14s\n' total "$total"
exit "$found"
