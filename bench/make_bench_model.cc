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
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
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

#include "oracle/engine_settings.h"
#include "oracle/llama_handles.h"
#include "oracle/thread_count.h"
#include "tools/modelkit/file_text.h"
#include "tools/modelkit/gguf_metadata.h"
#include "tools/modelkit/gguf_model_writer.h"
#include "tools/modelkit/library_session.h"
#include "tools/modelkit/model_shape.h"
#include "tools/modelkit/model_text.h"

namespace bench_model {
namespace {

using modelkit::find_tensor;
using modelkit::format_chat;
using modelkit::ModelShape;
using modelkit::Tensor;
using modelkit::token_piece;
using modelkit::tokenize;

using modelkit::GgufOwner;
using oracle::ContextOwner;
using oracle::ModelOwner;
using oracle::SamplerOwner;

// Rows per pool of a matrix, and per pool of the token embedding (which is
// also the output matrix, so more of its rows differ).
constexpr std::int64_t kMatrixPoolRows = 256;
constexpr std::int64_t kEmbeddingPoolRows = 2048;
// Word rows against the others, in length: the words' logits spread four
// times wider, so the top of every distribution is words.
constexpr float kWordScale = 4.0F;
// The check: its context, its answer's length, its sampler's fixed seed.
constexpr std::uint32_t kCheckContextTokens = 1024;
constexpr int kCheckTokens = 48;
constexpr std::uint32_t kCheckSeed = 1234;

ModelShape bench_shape(const std::string& name) {
  ModelShape shape;
  shape.head_size = 128;
  shape.head_count_kv = 8;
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
bool uses_more_bits(std::uint32_t block, std::uint32_t block_count) {
  const auto i = static_cast<int>(block);
  const auto n = static_cast<int>(block_count);
  return i < n / 8 || i >= 7 * n / 8 || (i - n / 8) % 3 == 2;
}

// Random rows of one length and type, converted once.
class RowPool {
 public:
  RowPool(ggml_type type, std::int64_t row_length, std::int64_t rows, float deviation,
          std::uint64_t seed)
      : rows_(rows),
        row_size_(ggml_row_size(type, row_length)),
        data_(static_cast<std::size_t>(rows) * row_size_) {
    std::mt19937_64 random(seed);
    std::normal_distribution<float> normal(0.0F, deviation);
    std::vector<float> values(static_cast<std::size_t>(rows * row_length));
    for (float& value : values) {
      value = normal(random);
    }
    ggml_quantize_chunk(type, values.data(), data_.data(), 0, rows, row_length, nullptr);
  }

  std::int64_t rows() const { return rows_; }
  const void* row(std::int64_t index) const {
    return data_.data() + static_cast<std::size_t>(index % rows_) * row_size_;
  }

 private:
  std::int64_t rows_;
  std::size_t row_size_;
  std::vector<char> data_;
};

// The tokens whose text is a space and two or more lower-case ASCII letters,
// and which are their text's whole tokenisation.
std::vector<bool> word_tokens(const llama_vocab* vocab) {
  const llama_token n = llama_vocab_n_tokens(vocab);
  std::vector<bool> words(static_cast<std::size_t>(n), false);
  for (llama_token t = 0; t < n; ++t) {
    const std::string piece = token_piece(vocab, t);
    if (piece.size() < 3 || piece[0] != ' ' ||
        !std::all_of(piece.begin() + 1, piece.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      continue;
    }
    const std::vector<llama_token> again =
        tokenize(vocab, piece, /*add_special=*/false, /*parse_special=*/false);
    words[static_cast<std::size_t>(t)] = again.size() == 1 && again[0] == t;
  }
  return words;
}

// The tokenizer of `vocab_file` set up for chat, then the shape's keys.
GgufOwner model_metadata(const std::string& vocab_file, const std::string& chat_template,
                         const ModelShape& shape, const std::string& name) {
  GgufOwner meta = modelkit::qwen_chat_tokenizer_keys(*modelkit::read_gguf_metadata(vocab_file),
                                                      chat_template.c_str());
  modelkit::set_shape_keys(meta.get(), shape);
  gguf_set_val_str(meta.get(), "general.name", name.c_str());
  return meta;
}

// Every tensor of `shape` without the output matrix, typed in the Q4_K_M mix,
// its rows drawn from `pools` (made here, kept alive by the caller).
std::vector<Tensor> bench_tensors(const ModelShape& shape, const std::vector<bool>& words,
                                  std::map<std::tuple<int, std::int64_t>, RowPool>& pools,
                                  std::vector<RowPool>& embedding_pools) {
  std::vector<Tensor> tensors =
      modelkit::shape_tensors(shape, static_cast<std::int64_t>(words.size()));
  tensors.erase(std::find_if(tensors.begin(), tensors.end(),
                             [](const Tensor& t) { return t.name == "output.weight"; }));
  for (std::uint32_t b = 0; b < shape.block_count; ++b) {
    if (uses_more_bits(b, shape.block_count)) {
      const std::string blk = "blk." + std::to_string(b) + ".";
      find_tensor(tensors, blk + "attn_v.weight").type = GGML_TYPE_Q6_K;
      find_tensor(tensors, blk + "ffn_down.weight").type = GGML_TYPE_Q6_K;
    }
  }

  // Each output element of a matrix with rows of deviation 1/sqrt(n) over an
  // input of unit mean square has unit deviation, as with a trained model's
  // normalised activations.
  std::uint64_t seed = 1;
  for (Tensor& tensor : tensors) {
    if (tensor.type == GGML_TYPE_F32 || tensor.name == "token_embd.weight") {
      continue;
    }
    const auto key = std::make_tuple(static_cast<int>(tensor.type), tensor.row_length);
    auto pool = pools.find(key);
    if (pool == pools.end()) {
      const float deviation = 1.0F / std::sqrt(static_cast<float>(tensor.row_length));
      pool = pools
                 .emplace(key, RowPool(tensor.type, tensor.row_length, kMatrixPoolRows, deviation,
                                       seed++))
                 .first;
    }
    // Each matrix starts at its own row of the pool, so no two are alike.
    const std::int64_t offset =
        static_cast<std::int64_t>(std::hash<std::string>{}(tensor.name) % kMatrixPoolRows);
    const RowPool* rows = &pool->second;
    tensor.stored_row = [rows, offset](std::int64_t row) { return rows->row(row + offset); };
  }

  // The embedding: logits are the final state (unit mean square) times these
  // rows, so rows of deviation 1/sqrt(n) give logits of deviation 1.
  Tensor& embedding = find_tensor(tensors, "token_embd.weight");
  const float deviation = 1.0F / std::sqrt(static_cast<float>(shape.embedding_length));
  embedding_pools.emplace_back(embedding.type, embedding.row_length, kEmbeddingPoolRows, deviation,
                               seed++);
  embedding_pools.emplace_back(embedding.type, embedding.row_length, kEmbeddingPoolRows,
                               kWordScale * deviation, seed++);
  const RowPool* others = &embedding_pools[0];
  const RowPool* word_rows = &embedding_pools[1];
  embedding.stored_row = [others, word_rows, &words](std::int64_t row) {
    return words[static_cast<std::size_t>(row)] ? word_rows->row(row) : others->row(row);
  };
  return tensors;
}

// Decodes `tokens` after what the context holds, in batches of its batch size.
void decode(llama_context* context, std::vector<llama_token> tokens) {
  const std::int32_t batch_size = static_cast<std::int32_t>(llama_n_batch(context));
  for (std::size_t start = 0; start < tokens.size();
       start += static_cast<std::size_t>(batch_size)) {
    const auto count = static_cast<std::int32_t>(
        std::min(tokens.size() - start, static_cast<std::size_t>(batch_size)));
    if (llama_decode(context, llama_batch_get_one(tokens.data() + start, count)) != 0) {
      throw std::runtime_error("the model cannot decode");
    }
  }
}

void check_logits(llama_context* context, std::int32_t vocab_size) {
  const float* logits = llama_get_logits_ith(context, -1);
  for (std::int32_t i = 0; i < vocab_size; ++i) {
    if (!std::isfinite(logits[i])) {
      throw std::runtime_error("logit " + std::to_string(i) + " is " + std::to_string(logits[i]));
    }
  }
}

// Runs the model on a short chat with the program's sampler settings and
// checks the logits and the answer. Returns the answer's text.
std::string check_model(const std::filesystem::path& path, const std::string& chat_template,
                        const std::vector<bool>& words) {
  const ModelOwner model(
      llama_model_load_from_file(path.string().c_str(), oracle::engine_model_params()));
  if (!model) {
    throw std::runtime_error("the library cannot load the model");
  }
  llama_context_params context_params =
      oracle::engine_context_params(oracle::thread_count_for(std::thread::hardware_concurrency()));
  // The short check needs a fraction of the engine's context.
  context_params.n_ctx = kCheckContextTokens;
  const ContextOwner context(llama_init_from_model(model.get(), context_params));
  if (!context) {
    throw std::runtime_error("the library cannot create a context");
  }
  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  const std::int32_t vocab_size = llama_vocab_n_tokens(vocab);

  const std::string opening =
      format_chat(chat_template.c_str(),
                  {{"system", "You are a tarot reader."}, {"user", "What do the cards say?"}});
  decode(context.get(), tokenize(vocab, opening, /*add_special=*/false, /*parse_special=*/true));
  check_logits(context.get(), vocab_size);

  const SamplerOwner chain = oracle::make_engine_sampler(kCheckSeed);
  std::vector<llama_token> answer;
  std::string text;
  for (int i = 0; i < kCheckTokens; ++i) {
    const llama_token token = llama_sampler_sample(chain.get(), context.get(), -1);
    if (llama_vocab_is_eog(vocab, token)) {
      throw std::runtime_error("the model ended its answer");
    }
    if (!words[static_cast<std::size_t>(token)]) {
      throw std::runtime_error("the model answered with token " + std::to_string(token) + " (\"" +
                               token_piece(vocab, token) + "\"), not a word");
    }
    answer.push_back(token);
    text += token_piece(vocab, token);
    decode(context.get(), {token});
    check_logits(context.get(), vocab_size);
  }
  if (tokenize(vocab, text, /*add_special=*/false, /*parse_special=*/false) != answer) {
    throw std::runtime_error("the answer \"" + text + "\" tokenises differently");
  }
  return text;
}

void run(const std::string& shape_name, const std::filesystem::path& output,
         const std::string& vocab_file, const std::string& template_file) {
  const auto started = std::chrono::steady_clock::now();
  const ModelOwner tokenizer = modelkit::load_vocabulary(vocab_file);
  const std::vector<bool> words = word_tokens(llama_model_get_vocab(tokenizer.get()));
  const auto word_count = std::count(words.begin(), words.end(), true);

  const ModelShape shape = bench_shape(shape_name);
  const std::string chat_template = modelkit::read_file(template_file);
  const GgufOwner meta = model_metadata(vocab_file, chat_template, shape,
                                        "oracle benchmark qwen3 " + shape_name + " random Q4_K_M");
  std::map<std::tuple<int, std::int64_t>, RowPool> pools;
  std::vector<RowPool> embedding_pools;
  embedding_pools.reserve(2);
  const std::vector<Tensor> tensors = bench_tensors(shape, words, pools, embedding_pools);
  write_gguf_model(*meta, tensors, output);
  const auto written = std::chrono::steady_clock::now();

  std::string sample;
  try {
    sample = check_model(output, chat_template, words);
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
  return modelkit::run_with_library(std::string("make_bench_model ") + argv[1], [argv] {
    bench_model::run(argv[1], argv[2], argv[3], argv[4]);
  });
}
