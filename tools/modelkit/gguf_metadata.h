// Owning and copying the key sets of GGUF files.

#ifndef TOOLS_MODELKIT_GGUF_METADATA_H_
#define TOOLS_MODELKIT_GGUF_METADATA_H_

#include <memory>
#include <string>

#include <gguf.h>
#include <llama.h>

namespace modelkit {

struct GgufFree {
  void operator()(gguf_context* ctx) const { gguf_free(ctx); }
};
using GgufOwner = std::unique_ptr<gguf_context, GgufFree>;

// The metadata of the GGUF file at `path`, without its tensors. Raises
// std::runtime_error when the file cannot be read as GGUF.
GgufOwner read_gguf_metadata(const std::string& path);

// A new key set holding a copy of the "tokenizer." keys of `source` only.
GgufOwner tokenizer_keys(const gguf_context& source);

// <|im_end|>: the end of a turn in Qwen's tokenizer and chat template.
inline constexpr llama_token kQwenEndOfTurn = 151645;

// The "tokenizer." keys of `source` (a Qwen tokenizer) set up for chat as
// Qwen3 models are: kQwenEndOfTurn ends a generation, no opening token is
// added, and `chat_template` is the chat template (none when null).
GgufOwner qwen_chat_tokenizer_keys(const gguf_context& source, const char* chat_template);

}  // namespace modelkit

#endif  // TOOLS_MODELKIT_GGUF_METADATA_H_
