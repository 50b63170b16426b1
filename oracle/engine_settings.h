#ifndef ORACLE_ENGINE_SETTINGS_H_
#define ORACLE_ENGINE_SETTINGS_H_

#include <cstdint>

#include "llama.h"
#include "oracle/llama_handles.h"

namespace oracle {

// The engine's inference settings. Tools that must load, run or sample a
// model as the engine does take them from here.

// Positions of the inference context: the prompt and the answer together.
inline constexpr std::uint32_t kContextTokens = 4096;

// The chunk size of prompt decoding, the batch capacity and the context's
// batch and micro-batch sizes are one number.
inline constexpr int kBatchTokens = 256;

// The most tokens one answer may generate.
inline constexpr int kMaxAnswerTokens = 512;

// Room for one token's text; a longer token fails the answer.
inline constexpr std::int32_t kPieceBytes = 256;

// The sampler: the kTopK most likely tokens, of those the smallest set that
// holds kTopP of the probability, at temperature kTemperature.
inline constexpr std::int32_t kTopK = 40;
inline constexpr float kTopP = 0.8F;
inline constexpr float kTemperature = 0.65F;

// Returns the model parameters of the engine: every layer on the processor.
llama_model_params engine_model_params();

// Returns the context parameters of the engine: kContextTokens positions,
// kBatchTokens for the batch and the micro-batch, and `threads` threads for
// single tokens and batches alike.
llama_context_params engine_context_params(int threads);

// Returns the engine's sampler chain: top-k kTopK, top-p kTopP (keeping at
// least one token), temperature kTemperature, then a draw seeded with `seed`
// (LLAMA_DEFAULT_SEED draws a random seed).
SamplerOwner make_engine_sampler(std::uint32_t seed);

}  // namespace oracle

#endif  // ORACLE_ENGINE_SETTINGS_H_
