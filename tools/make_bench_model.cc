// make_bench_model: writes a model for the benchmark: the shape of a real
// Qwen3 with the Qwen tokenizer and chat template, random weights, stored in
// the Q4_K_M mix that the library's own quantiser gives such a model.
//
//   make_bench_model SHAPE OUTPUT VOCAB TEMPLATE
//
// SHAPE is 4b (Qwen3 4B: 36 blocks, embedding 2560, 32 heads, 8 key/value
// heads of 128, feed-forward 9728), 0.6b (Qwen3 0.6B: 28 blocks, embedding
// 1024, 16 heads, feed-forward 3072) or tiny (2 blocks, embedding 256, for
// smoke runs). VOCAB and TEMPLATE are as for make_fixture_model.
//
// Speed does not depend on the weights' values, so every matrix repeats a
// small pool of random rows converted once with ggml's own quantisation. The
// token embedding is tied (the file has no output matrix, as Qwen3 4B has
// none): its rows are the output rows too. The rows of plain lower-case word
// tokens (" word", each its own tokenisation) are four times longer than the
// others, so the model answers with a stream of such words. Their text
// tokenises back into the very tokens generated, as a real model's answer
// nearly always does, which lets a follow-up request reuse the cached answer.
// The random model never ends an answer by itself.
//
// After writing, the model is loaded and run on a short chat: every logit
// must be finite, and the answer must be word tokens that survive a round
// trip through the tokenizer. A model that fails is deleted.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <ggml.h>
#include <gguf.h>
#include <llama.h>

#include "oracle/llama_handles.h"
#include "oracle/thread_count.h"
#include "tools/gguf_metadata.h"
#include "tools/gguf_model_writer.h"
#include "tools/library_session.h"
#include "tools/model_shape.h"

namespace bench_model {
namespace {

using fixture::FindTensor;
using fixture::ModelShape;
using fixture::TensorSpec;

using fixture::GgufOwner;
using oracle::ContextOwner;
using oracle::ModelOwner;
using oracle::SamplerOwner;

// <|im_end|>, Qwen's end of a turn.
constexpr llama_token kEndOfGeneration = 151645;
constexpr const char* kTemplateKey = "tokenizer.chat_template";

// Rows per pool of a matrix, and per pool of the token embedding (which is
// also the output matrix, so more of its rows differ).
constexpr int64_t kMatrixPoolRows = 256;
constexpr int64_t kEmbeddingPoolRows = 2048;
// Word rows against the others, in length: the words' logits spread four
// times wider, so the top of every distribution is words.
constexpr float kWordScale = 4.0f;
constexpr int kCheckTokens = 48;

ModelShape Shape(const std::string& name) {
  ModelShape shape;
  shape.context_length = 40960;
  shape.head_size = 128;
  shape.head_count_kv = 8;
  shape.rope_freq_base = 1e6f;
  shape.rms_epsilon = 1e-6f;
  if (name == "4b") {
    shape.block_count = 36;
    shape.embedding_length = 2560;
    shape.head_count = 32;
    shape.feed_forward_length = 9728;
  } else if (name == "0.6b") {
    shape.block_count = 28;
    shape.embedding_length = 1024;
    shape.head_count = 16;
    shape.feed_forward_length = 3072;
  } else if (name == "tiny") {
    shape.block_count = 2;
    shape.embedding_length = 256;
    shape.head_count = 4;
    shape.head_count_kv = 2;
    shape.head_size = 64;
    shape.feed_forward_length = 768;
  } else {
    throw std::runtime_error("unknown shape " + name + " (4b, 0.6b or tiny)");
  }
  shape.file_type = LLAMA_FTYPE_MOSTLY_Q4_K_M;
  shape.embedding_type = GGML_TYPE_Q6_K;
  shape.block_type = GGML_TYPE_Q4_K;
  return shape;
}

// The library's Q4_K_M rule for attn_v and ffn_down: six bits in the first
// and last eighth of the blocks and in every third block between them.
bool UsesMoreBits(uint32_t block, uint32_t block_count) {
  const auto i = static_cast<int>(block);
  const auto n = static_cast<int>(block_count);
  return i < n / 8 || i >= 7 * n / 8 || (i - n / 8) % 3 == 2;
}

// Random rows of one length and type, converted once.
class RowPool {
 public:
  RowPool(ggml_type type, int64_t row_length, int64_t rows, float deviation, uint64_t seed)
      : rows_(rows),
        row_size_(ggml_row_size(type, row_length)),
        data_(static_cast<size_t>(rows) * row_size_) {
    std::mt19937_64 random(seed);
    std::normal_distribution<float> normal(0.0f, deviation);
    std::vector<float> values(static_cast<size_t>(rows * row_length));
    for (float& value : values) {
      value = normal(random);
    }
    ggml_quantize_chunk(type, values.data(), data_.data(), 0, rows, row_length, nullptr);
  }

  int64_t rows() const { return rows_; }
  const void* Row(int64_t index) const {
    return data_.data() + static_cast<size_t>(index % rows_) * row_size_;
  }

 private:
  int64_t rows_;
  size_t row_size_;
  std::vector<char> data_;
};

std::vector<llama_token> Tokenize(const llama_vocab* vocab, std::string_view text,
                                  bool parse_special) {
  const auto length = static_cast<int32_t>(text.size());
  const int32_t count =
      -llama_tokenize(vocab, text.data(), length, nullptr, 0, false, parse_special);
  std::vector<llama_token> tokens(static_cast<size_t>(std::max(count, 0)));
  if (count < 0 || llama_tokenize(vocab, text.data(), length, tokens.data(), count, false,
                                  parse_special) != count) {
    throw std::runtime_error("cannot tokenize \"" + std::string(text) + "\"");
  }
  return tokens;
}

std::string Piece(const llama_vocab* vocab, llama_token token) {
  char piece[256];
  const int32_t n = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
  return n > 0 ? std::string(piece, static_cast<size_t>(n)) : std::string();
}

// The tokens whose text is a space and two or more lower-case ASCII letters,
// and which are their text's whole tokenisation.
std::vector<bool> WordTokens(const llama_vocab* vocab) {
  const llama_token n = llama_vocab_n_tokens(vocab);
  std::vector<bool> words(static_cast<size_t>(n), false);
  for (llama_token t = 0; t < n; ++t) {
    const std::string piece = Piece(vocab, t);
    if (piece.size() < 3 || piece[0] != ' ' ||
        !std::all_of(piece.begin() + 1, piece.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      continue;
    }
    const std::vector<llama_token> again = Tokenize(vocab, piece, false);
    words[static_cast<size_t>(t)] = again.size() == 1 && again[0] == t;
  }
  return words;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tokenizer keys of `vocab_file`, Qwen3's settings and the shape's keys.
GgufOwner Metadata(const std::string& vocab_file, const std::string& chat_template,
                   const ModelShape& shape, const std::string& name) {
  GgufOwner meta = fixture::TokenizerKeys(*fixture::ReadGgufMetadata(vocab_file));
  gguf_set_val_u32(meta.get(), "tokenizer.ggml.eos_token_id", kEndOfGeneration);
  gguf_set_val_bool(meta.get(), "tokenizer.ggml.add_bos_token", false);
  gguf_set_val_str(meta.get(), kTemplateKey, chat_template.c_str());
  fixture::SetShapeKeys(meta.get(), shape);
  gguf_set_val_str(meta.get(), "general.name", name.c_str());
  return meta;
}

// Every tensor of `shape` without the output matrix, typed in the Q4_K_M mix,
// its rows drawn from `pools` (made here, kept alive by the caller).
std::vector<TensorSpec> Tensors(const ModelShape& shape, const std::vector<bool>& words,
                                std::map<std::tuple<int, int64_t>, RowPool>& pools,
                                std::vector<RowPool>& embedding_pools) {
  std::vector<TensorSpec> tensors =
      fixture::ShapeTensors(shape, static_cast<int64_t>(words.size()));
  tensors.erase(std::find_if(tensors.begin(), tensors.end(),
                             [](const TensorSpec& t) { return t.name == "output.weight"; }));
  for (uint32_t b = 0; b < shape.block_count; ++b) {
    if (UsesMoreBits(b, shape.block_count)) {
      const std::string blk = "blk." + std::to_string(b) + ".";
      FindTensor(tensors, blk + "attn_v.weight").type = GGML_TYPE_Q6_K;
      FindTensor(tensors, blk + "ffn_down.weight").type = GGML_TYPE_Q6_K;
    }
  }

  // Each output element of a matrix with rows of deviation 1/sqrt(n) over an
  // input of unit mean square has unit deviation, as with a trained model's
  // normalised activations.
  uint64_t seed = 1;
  for (TensorSpec& tensor : tensors) {
    if (tensor.type == GGML_TYPE_F32 || tensor.name == "token_embd.weight") {
      continue;
    }
    const auto key = std::make_tuple(static_cast<int>(tensor.type), tensor.row_length);
    auto pool = pools.find(key);
    if (pool == pools.end()) {
      const float deviation = 1.0f / std::sqrt(static_cast<float>(tensor.row_length));
      pool = pools
                 .emplace(key, RowPool(tensor.type, tensor.row_length, kMatrixPoolRows, deviation,
                                       seed++))
                 .first;
    }
    // Each matrix starts at its own row of the pool, so no two are alike.
    const int64_t offset =
        static_cast<int64_t>(std::hash<std::string>{}(tensor.name) % kMatrixPoolRows);
    const RowPool* rows = &pool->second;
    tensor.stored_row = [rows, offset](int64_t row) { return rows->Row(row + offset); };
  }

  // The embedding: logits are the final state (unit mean square) times these
  // rows, so rows of deviation 1/sqrt(n) give logits of deviation 1.
  TensorSpec& embedding = FindTensor(tensors, "token_embd.weight");
  const float deviation = 1.0f / std::sqrt(static_cast<float>(shape.embedding_length));
  embedding_pools.emplace_back(embedding.type, embedding.row_length, kEmbeddingPoolRows, deviation,
                               seed++);
  embedding_pools.emplace_back(embedding.type, embedding.row_length, kEmbeddingPoolRows,
                               kWordScale * deviation, seed++);
  const RowPool* others = &embedding_pools[0];
  const RowPool* word_rows = &embedding_pools[1];
  embedding.stored_row = [others, word_rows, &words](int64_t row) {
    return words[static_cast<size_t>(row)] ? word_rows->Row(row) : others->Row(row);
  };
  return tensors;
}

std::string FormatChat(const std::string& chat_template,
                       const std::vector<llama_chat_message>& messages) {
  const int32_t length = llama_chat_apply_template(chat_template.c_str(), messages.data(),
                                                   messages.size(), true, nullptr, 0);
  if (length <= 0) {
    throw std::runtime_error("the library cannot apply the chat template");
  }
  std::string text(static_cast<size_t>(length), '\0');
  llama_chat_apply_template(chat_template.c_str(), messages.data(), messages.size(), true,
                            text.data(), length);
  return text;
}

// Decodes `tokens` after what the context holds, in batches of its batch size.
void Decode(llama_context* context, std::vector<llama_token> tokens) {
  const int32_t batch_size = static_cast<int32_t>(llama_n_batch(context));
  for (size_t start = 0; start < tokens.size(); start += static_cast<size_t>(batch_size)) {
    const auto count =
        static_cast<int32_t>(std::min(tokens.size() - start, static_cast<size_t>(batch_size)));
    if (llama_decode(context, llama_batch_get_one(tokens.data() + start, count)) != 0) {
      throw std::runtime_error("the model cannot decode");
    }
  }
}

void CheckLogits(llama_context* context, int32_t vocab_size) {
  const float* logits = llama_get_logits_ith(context, -1);
  for (int32_t i = 0; i < vocab_size; ++i) {
    if (!std::isfinite(logits[i])) {
      throw std::runtime_error("logit " + std::to_string(i) + " is " + std::to_string(logits[i]));
    }
  }
}

// Runs the model on a short chat with the program's sampler settings and
// checks the logits and the answer. Returns the answer's text.
std::string Check(const std::filesystem::path& path, const std::string& chat_template,
                  const std::vector<bool>& words) {
  llama_model_params model_params = llama_model_default_params();
  model_params.n_gpu_layers = 0;
  const ModelOwner model(llama_model_load_from_file(path.string().c_str(), model_params));
  if (!model) {
    throw std::runtime_error("the library cannot load the model");
  }
  llama_context_params context_params = llama_context_default_params();
  const int threads = oracle::thread_count_for(std::thread::hardware_concurrency());
  context_params.n_ctx = 1024;
  context_params.n_batch = 256;
  context_params.n_ubatch = 256;
  context_params.n_threads = threads;
  context_params.n_threads_batch = threads;
  const ContextOwner context(llama_init_from_model(model.get(), context_params));
  if (!context) {
    throw std::runtime_error("the library cannot create a context");
  }
  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  const int32_t vocab_size = llama_vocab_n_tokens(vocab);

  const std::string opening = FormatChat(
      chat_template, {{"system", "You are a tarot reader."}, {"user", "What do the cards say?"}});
  Decode(context.get(), Tokenize(vocab, opening, true));
  CheckLogits(context.get(), vocab_size);

  SamplerOwner chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(40));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(0.8f, 1));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(0.65f));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(1234));
  std::vector<llama_token> answer;
  std::string text;
  for (int i = 0; i < kCheckTokens; ++i) {
    const llama_token token = llama_sampler_sample(chain.get(), context.get(), -1);
    if (llama_vocab_is_eog(vocab, token)) {
      throw std::runtime_error("the model ended its answer");
    }
    if (!words[static_cast<size_t>(token)]) {
      throw std::runtime_error("the model answered with token " + std::to_string(token) + " (\"" +
                               Piece(vocab, token) + "\"), not a word");
    }
    answer.push_back(token);
    text += Piece(vocab, token);
    Decode(context.get(), {token});
    CheckLogits(context.get(), vocab_size);
  }
  if (Tokenize(vocab, text, false) != answer) {
    throw std::runtime_error("the answer \"" + text + "\" tokenises differently");
  }
  return text;
}

void Run(const std::string& shape_name, const std::filesystem::path& output,
         const std::string& vocab_file, const std::string& template_file) {
  const auto started = std::chrono::steady_clock::now();
  llama_model_params params = llama_model_default_params();
  params.vocab_only = true;
  const ModelOwner tokenizer(llama_model_load_from_file(vocab_file.c_str(), params));
  if (!tokenizer) {
    throw std::runtime_error("cannot load the tokenizer of " + vocab_file);
  }
  const std::vector<bool> words = WordTokens(llama_model_get_vocab(tokenizer.get()));
  const auto word_count = std::count(words.begin(), words.end(), true);

  const ModelShape shape = Shape(shape_name);
  const std::string chat_template = ReadFile(template_file);
  const GgufOwner meta = Metadata(vocab_file, chat_template, shape,
                                  "oracle benchmark qwen3 " + shape_name + " random Q4_K_M");
  std::map<std::tuple<int, int64_t>, RowPool> pools;
  std::vector<RowPool> embedding_pools;
  embedding_pools.reserve(2);
  const std::vector<TensorSpec> tensors = Tensors(shape, words, pools, embedding_pools);
  WriteGgufModel(*meta, tensors, output);
  const auto written = std::chrono::steady_clock::now();

  std::string sample;
  try {
    sample = Check(output, chat_template, words);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    throw;
  }
  const auto checked = std::chrono::steady_clock::now();
  using Seconds = std::chrono::duration<double>;
  std::printf(
      "%s: %s shape, %.1f MiB, %lld word tokens of %zu; written in %.1f s, checked in %.1f s\n",
      output.string().c_str(), shape_name.c_str(),
      static_cast<double>(std::filesystem::file_size(output)) / (1 << 20),
      static_cast<long long>(word_count), words.size(), Seconds(written - started).count(),
      Seconds(checked - written).count());
  std::printf("sample answer:%s\n", sample.c_str());
}

}  // namespace
}  // namespace bench_model

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: make_bench_model SHAPE OUTPUT VOCAB TEMPLATE\n"
                 "  SHAPE  4b, 0.6b or tiny\n");
    return 2;
  }
  return fixture::RunWithLibrary(std::string("make_bench_model ") + argv[1],
                                 [argv] { bench_model::Run(argv[1], argv[2], argv[3], argv[4]); });
}
