#!/usr/bin/env bash
# The benchmark in one command: builds the program and the benchmark's own
# programs, builds llama.cpp's tools from the pinned source with the same
# flags, writes the benchmark model once into the cache, lays the program out
# as a game ships it, and prints the table (also written as Markdown with a
# chart into bench/results/).
#
#   bash bench/run.sh [--shape 4b|0.6b|tiny] [--runs N] [--no-peers] [--no-server] [--no-build]
#                     [--results DIR] [--max-others CORES]
#   bash bench/run.sh --kv-depth [--shape 0.6b|4b|tiny] [--runs N] [--no-build] [--results DIR]
#   bash bench/run.sh --contention [--wine] [--processors 8,4,2] [--runs N] [--no-build]
#
# --shape       the model's shape (default 4b: Qwen3 4B, about 2.4 GiB)
# --runs        rounds of measurements (default 3, with --contention 1); the table holds medians
# --no-peers    leave out llama-bench and llama-server (no tools build)
# --no-server   leave out llama-server
# --no-build    use the build folder as it is (setup.sh has run)
# --results     where the Markdown and the chart go (default bench/results; "-" for none)
# --max-others  cores that other processes may keep busy during a measurement
#               (default 1): a measurement waits for a quiet machine, and runs
#               again when others took more
# --kv-depth    instead: llama-bench of the project's patched llama.cpp against
#               the pinned source as published (bench/kv_depth.py), generation
#               at depth 0 and at a follow-up's depth, and the prompt; default
#               shape 0.6b
#
# --contention  instead of the table: one request on the 0.6b shape, idle and
#               beside busy processes, with the program built against the
#               patched library and against the published one (a second build
#               folder, BUILD_DIR-unpatched); see bench/contention.py. --wine
#               runs the Windows builds (tools/build-windows.sh's folder and its
#               unpatched twin) under Wine. Needs root (a private mount).
#
# BUILD_DIR picks the build folder (default build/). Models go to
# ORACLE_BENCH_MODELS (default ~/.cache/tarot-oracle/bench-models/) and are
# never committed. ORACLE_LLAMA_MODELS_DIR, when set, is llama.cpp's models/
# folder (the tokenizer and template); otherwise the pinned source's.
# shellcheck source=../tools/script-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../tools/script-lib.sh"
here="$root/bench"
build="${BUILD_DIR:-$root/build}"

shape=""
kv_depth=0
runs=""
contention=0
wine=0
processors=8,4,2
peers=1
do_build=1
results="$here/results"
max_others=1
extra=()
command_line="bash bench/run.sh $*"
while [ $# -gt 0 ]; do
  case "$1" in
    --shape) shape="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --no-peers) peers=0; shift ;;
    --no-server) extra+=(--no-server); shift ;;
    --no-build) do_build=0; shift ;;
    --results) results="$2"; shift 2 ;;
    --max-others) max_others="$2"; shift 2 ;;
    --kv-depth) kv_depth=1; shift ;;
    --contention) contention=1; shape=0.6b; peers=0; shift ;;
    --wine) wine=1; shift ;;
    --processors) processors="$2"; shift 2 ;;
    *) echo "bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -z "$shape" ] && { [ "$kv_depth" = 1 ] && shape=0.6b || shape=4b; }
[ "$kv_depth" = 1 ] && peers=1
[ -n "$runs" ] || runs=$((contention ? 1 : 3))
case "$shape" in 4b|0.6b|tiny) ;; *) echo "bench: unknown shape $shape" >&2; exit 2 ;; esac

log() { echo "bench: $*" >&2; }

if [ "$do_build" = 1 ]; then
  log "building the program"
  BUILD_DIR="$build" bash "$root/tools/setup.sh"
  cmake --build "$build" --target bench_programs
fi
models_dir="${ORACLE_LLAMA_MODELS_DIR:-}"
if [ -z "$models_dir" ]; then
  pin_llama
  models_dir="$llama_src/models"
fi
llama_bin=""
if [ "$peers" = 1 ]; then
  log "llama.cpp's tools (pinned source, same flags)"
  pin_llama --tools
  llama_bin="$llama_prefix/bin"
fi

# The model, keyed by the generator's sources so that a changed generator
# writes a new one.
key="$(cat "$root/bench/make_bench_model.cc" "$root/tools/modelkit/model_shape.cc" "$root/tools/modelkit/gguf_metadata.cc" \
        "$root/tools/modelkit/gguf_model_writer.cc" | sha256sum | cut -c1-12)"
models="${ORACLE_BENCH_MODELS:-$cache/bench-models}"
model="$models/qwen3-$shape-random-q4_k_m-$key.gguf"
if [ ! -f "$model" ]; then
  log "writing the $shape benchmark model"
  mkdir -p "$models"
  rm -f "$models/qwen3-$shape-random-q4_k_m-"*.gguf  # from an older generator
  "$build/bench/make_bench_model" "$shape" "$model" \
    "$models_dir/ggml-vocab-qwen2.gguf" "$models_dir/templates/Qwen-Qwen3-0.6B.jinja"
fi

if [ "$kv_depth" = 1 ]; then
  log "llama.cpp's tools from the pinned source as published (same flags)"
  mapfile -t unpatched_pin < <(bash "$root/tools/llama/llama-pin.sh" --tools --unpatched)
  kv_args=(--patched "$llama_bin" --unpatched "${unpatched_pin[1]}/bin" --model "$model"
           --floor "$build/bench/load_floor" --runs "$runs" --shape "$shape" --command "$command_line")
  [ "$results" != "-" ] && kv_args+=(--results "$results")
  exec python3 "$here/kv_depth.py" "${kv_args[@]}"
fi

# The program finds its data beside its own executable, so the executables
# are copied, not linked.
lay_out() {  # FOLDER EXECUTABLE...
  rm -rf "$1"
  mkdir -p "$1/models"
  cp "${@:2}" "$1/"
  cp "$here/system-prompt.txt" "$root/tools/sample-data/cards.txt" "$1/"
  ln -s "$model" "$1/models/fortune-qwen3-4b-q4_k_m.gguf"
}

if [ "$contention" = 1 ]; then
  # The same program against the published library, in a build folder of its
  # own.
  if [ "$wine" = 1 ]; then
    patched="${WINDOWS_BUILD_DIR:-$root/build-windows}"
    toolchain="$root/tools/windows/x86_64-w64-mingw32.cmake"
    [ "$do_build" = 1 ] && BUILD_DIR="$patched" bash "$root/tools/build-windows.sh" >&2
    mapfile -t up < <(bash "$root/tools/llama/llama-pin.sh" --toolchain "$toolchain" --unpatched)
    cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release)
    exe=tarot-oracle.exe
  else
    patched="$build"
    mapfile -t up < <(bash "$root/tools/llama/llama-pin.sh" --unpatched)
    cross=()
    exe=tarot-oracle
  fi
  unpatched="$patched-unpatched"
  if [ "$do_build" = 1 ]; then
    cmake -S "$root" -B "$unpatched" -G Ninja "${cross[@]}" -DORACLE_BUILD_TESTS=OFF \
      -Dllama_DIR="${up[1]}/lib/cmake/llama" -Dggml_DIR="${up[1]}/lib/cmake/ggml" -Ullama_LIBRARY >/dev/null
    cmake --build "$unpatched" --target tarot-oracle
  fi
  lay_out "$build/bench-run/contention-patched" "$patched/host/$exe"
  lay_out "$build/bench-run/contention-unpatched" "$unpatched/host/$exe"
  args=(--program "patched=$build/bench-run/contention-patched"
        --program "published=$build/bench-run/contention-unpatched"
        --floor "$build/bench/load_floor" --processors "$processors" --runs "$runs"
        --max-others "$max_others")
  [ "$wine" = 1 ] && args+=(--wine "$root/tools/wine-env.sh")
  [ "$results" != "-" ] && args+=(--results "$results/contention.md")
  exec python3 "$here/contention.py" "${args[@]}"
fi

folder="$build/bench-run/$shape"
lay_out "$folder" "$build/host/tarot-oracle" "$build/bench/tarot-oracle-probe"

args=(--folder "$folder" --floor "$build/bench/load_floor" --tokens "$build/bench/conversation_tokens"
      --runs "$runs" --shape "$shape" --command "$command_line" --max-others "$max_others" ${extra[@]+"${extra[@]}"})
[ -n "$llama_bin" ] && args+=(--llama-bin "$llama_bin")
[ "$results" != "-" ] && args+=(--results "$results")
exec python3 "$here/bench.py" "${args[@]}"
