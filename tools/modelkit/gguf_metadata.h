// Owning and copying the key sets of GGUF files.

#ifndef TOOLS_MODELKIT_GGUF_METADATA_H_
#define TOOLS_MODELKIT_GGUF_METADATA_H_

#include <memory>
#include <string>

#include <gguf.h>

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

}  // namespace modelkit

#endif  // TOOLS_MODELKIT_GGUF_METADATA_H_
