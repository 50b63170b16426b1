/*
 * Describes a qwen3 model and turns a ModelShape into both halves of a GGUF file. set_shape_keys
 * writes the architecture keys, and shape_tensors lists the tensors with placeholder fills. Keys
 * carry the architecture name as prefix, matching general.architecture. Callers swap in real fills
 * through find_tensor and pass the list to the writer, which writes tensors in list order.
 */
#include "tools/modelkit/model_shape.h"

#include <algorithm>
#include <stdexcept>

namespace modelkit {
namespace {

constexpr const char* kArchitecture = "qwen3";

// Norm weights of ones scale each normalised value by 1; the fill ignores the row index.
Tensor vector_tensor(std::string name, std::int64_t length) {
  return {std::move(name), length, 1, GGML_TYPE_F32,
          [length](std::int64_t, float* values) { std::fill_n(values, length, 1.0F); }};
}

// Every row of every matrix is the same zeros, whatever its row index.
Tensor matrix_tensor(std::string name, std::int64_t row_length, std::int64_t rows, ggml_type type) {
  return {std::move(name), row_length, rows, type,
          [row_length](std::int64_t, float* values) { std::fill_n(values, row_length, 0.0F); }};
}

}  // namespace

ModelShape fixture_shape() {
  ModelShape shape;
  // Two heads of 32 make q = 64, equal to the embedding, and the single key/value head makes kv =
  // 32; a 64-value row is two whole Q8_0 blocks.
  shape.embedding_length = 64;
  shape.block_count = 1;
  shape.feed_forward_length = 128;
  shape.head_count = 2;
  shape.head_count_kv = 1;
  shape.head_size = 32;
  shape.file_type = LLAMA_FTYPE_MOSTLY_Q8_0;
  shape.embedding_type = GGML_TYPE_Q8_0;
  shape.output_type = GGML_TYPE_Q8_0;
  shape.block_type = GGML_TYPE_F32;
  return shape;
}

void set_shape_keys(gguf_context* gguf, const ModelShape& shape) {
  const std::string arch = kArchitecture;
  gguf_set_val_str(gguf, "general.architecture", kArchitecture);
  gguf_set_val_u32(gguf, "general.file_type", static_cast<std::uint32_t>(shape.file_type));
  // Keys are named after the architecture, e.g. qwen3.context_length.
  gguf_set_val_u32(gguf, (arch + ".context_length").c_str(), shape.context_length);
  gguf_set_val_u32(gguf, (arch + ".embedding_length").c_str(), shape.embedding_length);
  gguf_set_val_u32(gguf, (arch + ".block_count").c_str(), shape.block_count);
  gguf_set_val_u32(gguf, (arch + ".feed_forward_length").c_str(), shape.feed_forward_length);
  gguf_set_val_u32(gguf, (arch + ".attention.head_count").c_str(), shape.head_count);
  gguf_set_val_u32(gguf, (arch + ".attention.head_count_kv").c_str(), shape.head_count_kv);
  // Keys and values share head_size, so both lengths get the same number.
  gguf_set_val_u32(gguf, (arch + ".attention.key_length").c_str(), shape.head_size);
  gguf_set_val_u32(gguf, (arch + ".attention.value_length").c_str(), shape.head_size);
  gguf_set_val_f32(gguf, (arch + ".rope.freq_base").c_str(), shape.rope_freq_base);
  gguf_set_val_f32(gguf, (arch + ".attention.layer_norm_rms_epsilon").c_str(), shape.rms_epsilon);
}

std::vector<Tensor> shape_tensors(const ModelShape& shape, std::int64_t vocab_size) {
  const std::int64_t embd = shape.embedding_length;
  // Widening to 64 bits before multiplying keeps the product out of 32-bit arithmetic.
  const std::int64_t q = std::int64_t{shape.head_count} * shape.head_size;
  const std::int64_t kv = std::int64_t{shape.head_count_kv} * shape.head_size;
  const std::int64_t ff = shape.feed_forward_length;
  std::vector<Tensor> tensors;
  // row_length is the input width (ne0) and rows the output count: token_embd has one row of embd
  // values per vocabulary token.
  tensors.push_back(matrix_tensor("token_embd.weight", embd, vocab_size, shape.embedding_type));
  tensors.push_back(vector_tensor("output_norm.weight", embd));
  tensors.push_back(matrix_tensor("output.weight", embd, vocab_size, shape.output_type));
  for (std::uint32_t b = 0; b < shape.block_count; ++b) {
    const std::string blk = "blk." + std::to_string(b) + ".";
    tensors.push_back(vector_tensor(blk + "attn_norm.weight", embd));
    tensors.push_back(matrix_tensor(blk + "attn_q.weight", embd, q, shape.block_type));
    tensors.push_back(matrix_tensor(blk + "attn_k.weight", embd, kv, shape.block_type));
    tensors.push_back(matrix_tensor(blk + "attn_v.weight", embd, kv, shape.block_type));
    // attn_output runs the other way: q values per row and embd rows; ffn_down likewise takes ff
    // values per row.
    tensors.push_back(matrix_tensor(blk + "attn_output.weight", q, embd, shape.block_type));
    tensors.push_back(vector_tensor(blk + "attn_q_norm.weight", shape.head_size));
    tensors.push_back(vector_tensor(blk + "attn_k_norm.weight", shape.head_size));
    tensors.push_back(vector_tensor(blk + "ffn_norm.weight", embd));
    tensors.push_back(matrix_tensor(blk + "ffn_gate.weight", embd, ff, shape.block_type));
    tensors.push_back(matrix_tensor(blk + "ffn_up.weight", embd, ff, shape.block_type));
    tensors.push_back(matrix_tensor(blk + "ffn_down.weight", ff, embd, shape.block_type));
  }
  return tensors;
}

// The returned reference points into tensors and stays valid only while the vector is not resized.
Tensor& find_tensor(std::vector<Tensor>& tensors, const std::string& name) {
  const auto it =
      std::find_if(tensors.begin(), tensors.end(), [&](const Tensor& t) { return t.name == name; });
  if (it == tensors.end()) {
    throw std::out_of_range("no tensor " + name);
  }
  return *it;
}

}  // namespace modelkit
