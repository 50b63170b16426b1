// The shape of a model of the library's `qwen3` architecture: its sizes and
// the storage type of each of its tensors, and the file layout that follows
// from them.

#ifndef TOOLS_MODELKIT_MODEL_SHAPE_H_
#define TOOLS_MODELKIT_MODEL_SHAPE_H_

#include <cstdint>
#include <string>
#include <vector>

#include <ggml.h>
#include <gguf.h>
#include <llama.h>

#include "tools/modelkit/gguf_model_writer.h"

namespace modelkit {

// The context length, the rope base and the norm epsilon default to those of
// every Qwen3 model; the other sizes must be set.
struct ModelShape {
  std::uint32_t context_length = 40960;
  std::uint32_t embedding_length = 0;
  std::uint32_t block_count = 0;
  std::uint32_t feed_forward_length = 0;
  std::uint32_t head_count = 0;
  std::uint32_t head_count_kv = 0;
  std::uint32_t head_size = 0;  // of keys and values alike
  float rope_freq_base = 1e6F;
  float rms_epsilon = 1e-6F;

  llama_ftype file_type = LLAMA_FTYPE_ALL_F32;  // what the file declares itself to be
  ggml_type embedding_type = GGML_TYPE_F32;     // token_embd
  ggml_type output_type = GGML_TYPE_F32;        // output
  ggml_type block_type = GGML_TYPE_F32;         // the matrices of attention and feed-forward
};

// The fixture models' shape: one block, embedding 64, two heads sharing one
// key/value head of 32, feed-forward 128; the two vocabulary-sized matrices in
// Q8_0 (this build has no F16C, and Q8_0 loads fastest), the rest in F32.
ModelShape fixture_shape();

// Sets general.architecture, general.file_type and the architecture's keys.
void set_shape_keys(gguf_context* gguf, const ModelShape& shape);

// Every tensor that the library loads for `shape` with a vocabulary of
// `vocab_size` tokens, including an untied output matrix: norms filled with
// ones, every other tensor with zeros. Callers replace the fills they need.
std::vector<Tensor> shape_tensors(const ModelShape& shape, std::int64_t vocab_size);

// The tensor named `name` in `tensors`; raises std::out_of_range if absent.
Tensor& find_tensor(std::vector<Tensor>& tensors, const std::string& name);

}  // namespace modelkit

#endif  // TOOLS_MODELKIT_MODEL_SHAPE_H_
