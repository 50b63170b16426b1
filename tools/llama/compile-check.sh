#!/usr/bin/env bash
# Compiles the CPU backend of the patched llama.cpp (the ggml-cpu target
# alone; nothing runs) in the configurations that users of the library's
# source pick, so that the patch set cannot break a build that the program's
# own AVX-only one never exercises:
#
#   avx512  every x86 extension up to AVX-512 on
#   native  the library's defaults: -march=native for this machine, OpenMP
#           when the compiler has it
#   avx2    AVX2, FMA and F16C
#   avx     the program's own options (llama-options.txt): AVX and nothing newer
#
# The x86 configurations other than native use the library's own threads
# (GGML_OPENMP=OFF), as the program does. Each configuration that compiles
# leaves a stamp in the cache, keyed like llama-pin.sh keys its builds (the
# patch set, the compilers, the flags; for native also the processor), so a
# warm machine skips it.
#
#   tools/llama/compile-check.sh [CONFIGURATION...]    (default: all four; on
#                                                     a non-x86 machine, native)
# shellcheck source=../script-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../script-lib.sh"

here="$root/tools/llama"

configs=("$@")
if [ ${#configs[@]} -eq 0 ]; then
  case "$(uname -m)" in
    x86_64 | i?86) configs=(avx512 native avx2 avx) ;;
    *) configs=(native) ;;
  esac
fi

# config_flags NAME: sets flags to the configuration's -D options.
config_flags() {
  local x86=(-DGGML_NATIVE=OFF -DGGML_OPENMP=OFF -DGGML_AVX=ON -DGGML_AVX2=ON -DGGML_FMA=ON -DGGML_F16C=ON
             -DGGML_BMI2=ON)
  case "$1" in
    avx512) flags=("${x86[@]}" -DGGML_AVX512=ON -DGGML_AVX512_VBMI=ON -DGGML_AVX512_VNNI=ON -DGGML_AVX512_BF16=ON) ;;
    native) flags=(-DGGML_NATIVE=ON) ;;
    avx2) flags=("${x86[@]}") ;;
    avx)
      mapfile -t flags < <(grep -E '^GGML_[A-Z0-9_]+=' "$here/llama-options.txt")
      flags=("${flags[@]/#/-D}")
      ;;
    *) fail "unknown configuration $1 (avx512, native, avx2 or avx)" ;;
  esac
}
for name in "${configs[@]}"; do config_flags "$name"; done

# The patched source, from the cache (pinned and built there first if missing).
pin_llama
patch_id="$(cat "$llama_src/.oracle-patches")"

# The libraries alone, without tools, tests or examples, as llama-pin.sh builds them.
mapfile -t library_only < <(grep -E '^LLAMA_[A-Z0-9_]+=' "$here/llama-options.txt")
common=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DGGML_CCACHE=OFF "${library_only[@]/#/-D}")
compilers="${CC:-cc} $("${CC:-cc}" --version 2>/dev/null | head -1 || true)"
compilers+="|${CXX:-c++} $("${CXX:-c++}" --version 2>/dev/null | head -1 || true)"
processor="$(grep -m1 -E '^(flags|Features)' /proc/cpuinfo 2>/dev/null || uname -m)"
# Bump RECIPE when the steps below change in a way the flags do not show.
RECIPE=1
checks="$cache/compile-check"
mkdir -p "$checks"

for name in "${configs[@]}"; do
  config_flags "$name"
  key_text="$patch_id|$RECIPE|$compilers|${common[*]} ${flags[*]}"
  [ "$name" = native ] && key_text+="|$processor"
  key="$(printf '%s' "$key_text" | sha256sum | cut -c1-16)"
  stamp="$checks/$name-$key"
  [ -f "$stamp" ] && continue

  # One builder at a time per cache, as for llama-pin.sh's builds.
  exec 9>"$cache/.lock"
  flock 9
  if [ ! -f "$stamp" ]; then
    work="$stamp.build"
    rm -rf "$work"
    stage "compiling the patched ggml-cpu: $name"
    gen=()
    command -v ninja >/dev/null && gen=(-G Ninja)
    cmake -S "$llama_src" -B "$work" "${gen[@]}" "${common[@]}" "${flags[@]}" >"$work.log" 2>&1 ||
      { cat "$work.log" >&2; fail "configuring llama.cpp ($name) failed"; }
    if ! cmake --build "$work" --target ggml-cpu -j "$jobs" >>"$work.log" 2>&1; then
      grep -E 'error|FAILED' "$work.log" | head -40 >&2
      fail "the patched ggml-cpu does not compile in the $name configuration (log: $work.log)"
    fi
    rm -rf "$work" "$work.log"
    printf '%s\n' "$key_text" >"$stamp"
  fi
  exec 9>&-
done
stage "the patched ggml-cpu compiles: ${configs[*]}"
