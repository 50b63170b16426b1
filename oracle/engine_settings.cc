/*
 * Builds the library's parameter records and sampler chain from the engine's constants, starting
 * each from the library defaults so that every field not set here keeps its default.
 */
#include "oracle/engine_settings.h"

namespace oracle {

llama_model_params engine_model_params() {
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = 0;
  return params;
}

llama_context_params engine_context_params(int threads) {
  llama_context_params params = llama_context_default_params();
  params.n_ctx = kContextTokens;
  params.n_batch = kBatchTokens;
  params.n_ubatch = kBatchTokens;
  params.n_threads = threads;
  params.n_threads_batch = threads;
  return params;
}

SamplerOwner make_engine_sampler(std::uint32_t seed) {
  // The chain applies samplers in the order added: top-k, then top-p over what remains, then
  // temperature, with the seeded draw last picking the token.
  SamplerOwner chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(kTopK));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(kTopP, /*min_keep=*/1));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(kTemperature));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(seed));
  return chain;
}

}  // namespace oracle
