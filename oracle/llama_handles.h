#ifndef ORACLE_LLAMA_HANDLES_H_
#define ORACLE_LLAMA_HANDLES_H_

#include <memory>

#include "llama.h"

namespace oracle {

// Unique owners of the library's handles; each deleter is the library's own
// release function, called only when a handle is held.

struct ModelFree {
  void operator()(llama_model* model) const { llama_model_free(model); }
};
using ModelOwner = std::unique_ptr<llama_model, ModelFree>;

struct ContextFree {
  void operator()(llama_context* context) const { llama_free(context); }
};
using ContextOwner = std::unique_ptr<llama_context, ContextFree>;

// Frees the chain together with the samplers that it owns.
struct SamplerFree {
  void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using SamplerOwner = std::unique_ptr<llama_sampler, SamplerFree>;

// The library hands a token batch out by value; the owner keeps that record
// on the heap and gives its arrays back with llama_batch_free.
struct BatchFree {
  void operator()(llama_batch* batch) const {
    llama_batch_free(*batch);
    delete batch;
  }
};
using BatchOwner = std::unique_ptr<llama_batch, BatchFree>;

// Returns a batch with room for `capacity` token entries of one sequence.
inline BatchOwner make_token_batch(int capacity) {
  auto record = std::make_unique<llama_batch>();
  *record = llama_batch_init(capacity, /*embd=*/0, /*n_seq_max=*/1);
  return BatchOwner(record.release());
}

}  // namespace oracle

#endif  // ORACLE_LLAMA_HANDLES_H_
