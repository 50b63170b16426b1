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
#
# --shape       the model's shape (default 4b: Qwen3 4B, about 2.4 GiB)
# --runs        rounds of measurements (default 3); the table holds medians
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
# The 4b run takes about 70 minutes on an idle 8-core machine, with
# llama.cpp's tools already built.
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
runs=3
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
    *) echo "bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -z "$shape" ] && { [ "$kv_depth" = 1 ] && shape=0.6b || shape=4b; }
[ "$kv_depth" = 1 ] && peers=1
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
key="$(cat "$root/tools/make_bench_model.cc" "$root/tools/model_shape.cc" "$root/tools/gguf_metadata.cc" \
        "$root/tools/gguf_model_writer.cc" | sha256sum | cut -c1-12)"
models="${ORACLE_BENCH_MODELS:-$cache/bench-models}"
model="$models/qwen3-$shape-random-q4_k_m-$key.gguf"
if [ ! -f "$model" ]; then
  log "writing the $shape benchmark model"
  mkdir -p "$models"
  rm -f "$models/qwen3-$shape-random-q4_k_m-"*.gguf  # from an older generator
  "$build/tools/make_bench_model" "$shape" "$model" \
    "$models_dir/ggml-vocab-qwen2.gguf" "$models_dir/templates/Qwen-Qwen3-0.6B.jinja"
fi

if [ "$kv_depth" = 1 ]; then
  log "llama.cpp's tools from the pinned source as published (same flags)"
  mapfile -t unpatched < <(bash "$root/tools/llama-pin.sh" --tools --unpatched)
  kv_args=(--patched "$llama_bin" --unpatched "${unpatched[1]}/bin" --model "$model"
           --floor "$build/bench/load_floor" --runs "$runs" --shape "$shape" --command "$command_line")
  [ "$results" != "-" ] && kv_args+=(--results "$results")
  exec python3 "$here/kv_depth.py" "${kv_args[@]}"
fi

# The program finds its data beside its own executable, so the executables
# are copied, not linked.
folder="$build/bench-run/$shape"
rm -rf "$folder"
mkdir -p "$folder/models"
cp "$build/host/tarot-oracle" "$build/bench/tarot-oracle-probe" "$folder/"
cp "$here/system-prompt.txt" "$root/tools/demo/cards.txt" "$folder/"
ln -s "$model" "$folder/models/fortune-qwen3-4b-q4_k_m.gguf"

args=(--folder "$folder" --floor "$build/bench/load_floor" --tokens "$build/bench/conversation_tokens"
      --runs "$runs" --shape "$shape" --command "$command_line" --max-others "$max_others" ${extra[@]+"${extra[@]}"})
[ -n "$llama_bin" ] && args+=(--llama-bin "$llama_bin")
[ "$results" != "-" ] && args+=(--results "$results")
exec python3 "$here/bench.py" "${args[@]}"
