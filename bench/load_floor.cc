// load_floor: the library's floor under the program's start-up. Loads MODEL
// and creates the context that the program creates (same parameters, same
// thread count), then writes the engine's settings on standard output:
//   ready threads=T context=C batch=B answer=A top_k=K top_p=P temperature=X
// (the thread count on this machine, the context's positions, the batch and
// micro-batch size, the most tokens an answer generates, and the sampler's),
// so that the benchmark drives the library's own tools as the engine does.
// The benchmark times it from spawn to that line, as it times the program
// from spawn to its ready frame. A second line follows:
//   sizes weights=W kv_cache=K
// (bytes; the key/value cache as the library keeps it, 16 bits a value).
// Then it waits for the end of standard input before it exits.
//
//   load_floor MODEL

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <llama.h>

#include "oracle/engine_settings.h"
#include "oracle/llama_handles.h"
#include "oracle/thread_count.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: load_floor MODEL\n");
    return 2;
  }
  llama_backend_init();
  const oracle::ModelOwner model(
      llama_model_load_from_file(argv[1], oracle::engine_model_params()));
  if (!model) {
    std::fprintf(stderr, "load_floor: cannot load %s\n", argv[1]);
    return 1;
  }
  const int threads = oracle::thread_count_for(std::thread::hardware_concurrency());
  const oracle::ContextOwner context(
      llama_init_from_model(model.get(), oracle::engine_context_params(threads)));
  if (!context) {
    std::fprintf(stderr, "load_floor: cannot create the context\n");
    return 1;
  }
  std::printf("ready threads=%d context=%u batch=%d answer=%d top_k=%d top_p=%g temperature=%g\n",
              threads, static_cast<unsigned>(oracle::kContextTokens), oracle::kBatchTokens,
              oracle::kMaxAnswerTokens, static_cast<int>(oracle::kTopK),
              static_cast<double>(oracle::kTopP), static_cast<double>(oracle::kTemperature));
  std::fflush(stdout);

  // The sizes that the program's peak memory is held against: the weights,
  // and a key/value cache of 16-bit values for every position of the context.
  char key_length[32] = "0";
  char value_length[32] = "0";
  const std::string arch = "qwen3";
  llama_model_meta_val_str(model.get(), (arch + ".attention.key_length").c_str(), key_length,
                           sizeof key_length);
  llama_model_meta_val_str(model.get(), (arch + ".attention.value_length").c_str(), value_length,
                           sizeof value_length);
  const std::uint64_t kv_bytes = std::uint64_t{llama_n_ctx(context.get())} *
                                 static_cast<std::uint64_t>(llama_model_n_layer(model.get())) *
                                 static_cast<std::uint64_t>(llama_model_n_head_kv(model.get())) *
                                 (std::stoull(key_length) + std::stoull(value_length)) * 2;
  std::printf("sizes weights=%llu kv_cache=%llu\n",
              static_cast<unsigned long long>(llama_model_size(model.get())),
              static_cast<unsigned long long>(kv_bytes));
  std::fflush(stdout);

  // Holds everything until standard input ends, so that the benchmark can
  // read this process's memory as it stands.
  while (std::getchar() != EOF) {
  }
  return 0;
}
