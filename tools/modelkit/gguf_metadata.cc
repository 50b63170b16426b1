/*
 * Loads the keys of GGUF files without their tensor data and derives tokenizer-only copies;
 * qwen_chat_tokenizer_keys starts from tokenizer_keys, then sets the end token, the opening-token
 * flag and the chat template.
 */
#include "tools/modelkit/gguf_metadata.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace modelkit {
namespace {

constexpr const char* kChatTemplateKey = "tokenizer.chat_template";

}  // namespace

GgufOwner read_gguf_metadata(const std::string& path) {
  // A null ctx asks for no tensor context, so only the metadata is read.
  const gguf_init_params params = {/*no_alloc=*/true, /*ctx=*/nullptr};
  GgufOwner metadata(gguf_init_from_file(path.c_str(), params));
  if (!metadata) {
    throw std::runtime_error("cannot read " + path);
  }
  return metadata;
}

GgufOwner tokenizer_keys(const gguf_context& source) {
  GgufOwner keys(gguf_init_empty());
  gguf_set_kv(keys.get(), &source);
  // Keys are gathered first and removed after the loop, because removing while indexing would
  // shift later keys' positions.
  std::vector<std::string> foreign;
  for (std::int64_t i = 0; i < gguf_get_n_kv(keys.get()); ++i) {
    const std::string key = gguf_get_key(keys.get(), i);
    if (key.rfind("tokenizer.", 0) != 0) {
      foreign.push_back(key);
    }
  }
  for (const std::string& key : foreign) {
    gguf_remove_key(keys.get(), key.c_str());
  }
  return keys;
}

GgufOwner qwen_chat_tokenizer_keys(const gguf_context& source, const char* chat_template) {
  GgufOwner keys = tokenizer_keys(source);
  gguf_set_val_u32(keys.get(), "tokenizer.ggml.eos_token_id", kQwenEndOfTurn);
  gguf_set_val_bool(keys.get(), "tokenizer.ggml.add_bos_token", false);
  if (chat_template != nullptr) {
    gguf_set_val_str(keys.get(), kChatTemplateKey, chat_template);
  } else {
    gguf_remove_key(keys.get(), kChatTemplateKey);
  }
  return keys;
}

}  // namespace modelkit
