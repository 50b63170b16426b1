/*
 * Supplies the __wrap_ side of linker symbol wrapping for a set of llama functions. Each wrapper
 * records into the single LibraryProbe and then forwards to its __real_ counterpart, except where
 * a one-shot flag in the probe asks for a simulated failure. The sampler constructors and
 * llama_sampler_chain_add work through a private map: a constructor stores its handle with its
 * kind and arguments, and the chain-add wrapper moves that entry into probe().chained. The probe
 * thus lists samplers in chain order with the arguments they were built from. The map lives
 * outside the probe, so probe() = {} does not clear unchained entries.
 */
#include "tests/oracle/library_probe.h"

#include <map>
#include <utility>

namespace oracle {

LibraryProbe& probe() {
  // A function-local static, built on first use, so a wrapper reaching it from any point of the
  // run finds it constructed.
  static LibraryProbe instance;
  return instance;
}

namespace {

// Each new sampler is remembered by its handle with its arguments, and
// recorded when a chain takes it.
std::map<llama_sampler*, SamplerCall>& new_samplers() {
  // An entry leaves the map once its sampler is chained; a sampler that is built but never chained
  // stays here.
  static std::map<llama_sampler*, SamplerCall> samplers;
  return samplers;
}

llama_sampler* remember(llama_sampler* sampler, SamplerCall call) {
  // operator[] inserts or replaces, so a later sampler at a reused address overwrites any stale
  // entry instead of adding to it.
  new_samplers()[sampler] = std::move(call);
  return sampler;
}

}  // namespace

}  // namespace oracle

// The names the linker gives the wrapped and the real functions.
extern "C" {

// Declarations only. With --wrap, a reference to __real_X resolves to the library's X, and the
// engine's calls to X land in __wrap_X.
void __real_llama_backend_init(void);
llama_context* __real_llama_init_from_model(llama_model* model, llama_context_params params);
void __real_llama_model_free(llama_model* model);
llama_sampler* __real_llama_sampler_init_top_k(int32_t k);
llama_sampler* __real_llama_sampler_init_top_p(float p, size_t min_keep);
llama_sampler* __real_llama_sampler_init_temp(float t);
llama_sampler* __real_llama_sampler_init_dist(uint32_t seed);
void __real_llama_sampler_chain_add(llama_sampler* chain, llama_sampler* sampler);
llama_token __real_llama_sampler_sample(llama_sampler* sampler, llama_context* context,
                                        int32_t index);
llama_model* __real_llama_model_load_from_file(const char* path, llama_model_params params);
int32_t __real_llama_decode(llama_context* context, llama_batch batch);
bool __real_llama_memory_seq_rm(llama_memory_t memory, llama_seq_id sequence, llama_pos first,
                                llama_pos last);

void __wrap_llama_backend_init(void) {
  // The construction tests read this count to tell whether the engine got past its data files
  // before touching the library.
  ++oracle::probe().backend_inits;
  __real_llama_backend_init();
}

llama_model* __wrap_llama_model_load_from_file(const char* path, llama_model_params params) {
  ++oracle::probe().model_loads;
  return __real_llama_model_load_from_file(path, params);
}

llama_context* __wrap_llama_init_from_model(llama_model* model, llama_context_params params) {
  oracle::LibraryProbe& log = oracle::probe();
  // One-shot: the flag clears itself, so only the next context creation is refused and never
  // reaches the library. The event is logged so its order against "model freed" can be checked.
  if (log.refuse_context) {
    log.refuse_context = false;
    log.events.push_back("no context");
    return nullptr;
  }
  return __real_llama_init_from_model(model, params);
}

void __wrap_llama_model_free(llama_model* model) {
  // Logged before the real free, so events stay in call order.
  oracle::probe().events.push_back("model freed");
  __real_llama_model_free(model);
}

llama_sampler* __wrap_llama_sampler_init_top_k(int32_t k) {
  // The real constructor runs first, so the recorded handle is the one the engine will later pass
  // to llama_sampler_chain_add. The integer is widened to fit SamplerCall's double arguments.
  return oracle::remember(__real_llama_sampler_init_top_k(k), {"top-k", {static_cast<double>(k)}});
}

llama_sampler* __wrap_llama_sampler_init_top_p(float p, size_t min_keep) {
  // p is widened from float exactly, so an expected {0.8F, 1} compares equal and {0.8, 1} would
  // not.
  return oracle::remember(__real_llama_sampler_init_top_p(p, min_keep),
                          {"top-p", {p, static_cast<double>(min_keep)}});
}

llama_sampler* __wrap_llama_sampler_init_temp(float t) {
  return oracle::remember(__real_llama_sampler_init_temp(t), {"temperature", {t}});
}

llama_sampler* __wrap_llama_sampler_init_dist(uint32_t seed) {
  // The seed is recorded as passed, so a test comparing with LLAMA_DEFAULT_SEED checks the
  // constant the engine actually used.
  return oracle::remember(__real_llama_sampler_init_dist(seed),
                          {"dist", {static_cast<double>(seed)}});
}

void __wrap_llama_sampler_chain_add(llama_sampler* chain, llama_sampler* sampler) {
  auto& samplers = oracle::new_samplers();
  const auto known = samplers.find(sampler);
  // A handle that these wrappers did not record is still logged, as "unknown" with no arguments,
  // so chained keeps one entry per add.
  if (known == samplers.end()) {
    oracle::probe().chained.push_back({"unknown", {}});
  } else {
    oracle::probe().chained.push_back(known->second);
    // Erased so that a later sampler at the same address cannot match this entry.
    samplers.erase(known);
  }
  // chained_to grows with chained, index for index, so a test can see which chain took each
  // sampler.
  oracle::probe().chained_to.push_back(chain);
  __real_llama_sampler_chain_add(chain, sampler);
}

llama_token __wrap_llama_sampler_sample(llama_sampler* sampler, llama_context* context,
                                        int32_t index) {
  // Recorded before sampling, so a test can check that every token of an answer came from one
  // chain.
  oracle::probe().sampled_with.push_back(sampler);
  return __real_llama_sampler_sample(sampler, context, index);
}

int32_t __wrap_llama_decode(llama_context* context, llama_batch batch) {
  oracle::LibraryProbe& log = oracle::probe();
  oracle::DecodeCall call;
  // Each batch array holds n_tokens entries; logits is nonzero where the caller asked for output.
  for (int32_t i = 0; i < batch.n_tokens; ++i) {
    call.tokens.push_back(batch.token[i]);
    call.positions.push_back(batch.pos[i]);
    call.outputs.push_back(batch.logits[i] != 0);
    // Stays true only if every entry has exactly one sequence id and it is 0; a batch of zero
    // tokens keeps the default true.
    call.only_sequence_zero &= batch.n_seq_id[i] == 1 && batch.seq_id[i][0] == 0;
  }
  // The index is compared before the push. So fail_decode_at = 1 fails the second decode since the
  // probe was cleared, and -1 never matches. The failed call is still recorded, but the real
  // decode is skipped.
  const bool fail = static_cast<int>(log.decodes.size()) == log.fail_decode_at;
  log.decodes.push_back(std::move(call));
  return fail ? -1 : __real_llama_decode(context, batch);
}

bool __wrap_llama_memory_seq_rm(llama_memory_t memory, llama_seq_id sequence, llama_pos first,
                                llama_pos last) {
  oracle::LibraryProbe& log = oracle::probe();
  // The start is recorded even when refused, so tests see the reuse point the engine tried.
  log.seq_rm_starts.push_back(first);
  if (log.refuse_seq_rm) {
    // One-shot refusal. The real function is not called, so the memory keeps everything it held.
    log.refuse_seq_rm = false;
    return false;
  }
  return __real_llama_memory_seq_rm(memory, sequence, first, last);
}

}  // extern "C"
