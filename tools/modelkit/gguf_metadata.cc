#include "tools/modelkit/gguf_metadata.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace modelkit {

GgufOwner read_gguf_metadata(const std::string& path) {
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
  std::vector<std::string> foreign;
  for (int64_t i = 0; i < gguf_get_n_kv(keys.get()); ++i) {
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

}  // namespace modelkit
