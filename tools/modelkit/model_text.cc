/*
 * Wraps the library's two-call sizing pattern: tokenize, token_piece and format_chat each ask once
 * for the length, allocate it and ask again to fill it, throwing when either answer is off.
 * load_vocabulary loads only a model file's vocabulary, which is all these calls need.
 */
#include "tools/modelkit/model_text.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "oracle/chat_prompt.h"

namespace modelkit {

namespace {

// The first try's room for a token's text; a longer text is rendered again.
constexpr std::int32_t kFirstTryPieceBytes = 256;

}  // namespace

oracle::ModelOwner load_vocabulary(const std::string& path) {
  llama_model_params params = llama_model_default_params();
  // vocab_only skips the tensors, so a file holding only a tokenizer loads.
  params.vocab_only = true;
  oracle::ModelOwner model(llama_model_load_from_file(path.c_str(), params));
  if (!model) {
    throw std::runtime_error("cannot load the tokenizer of " + path);
  }
  return model;
}

std::vector<llama_token> tokenize(const llama_vocab* vocab, std::string_view text, bool add_special,
                                  bool parse_special) {
  const auto length = static_cast<std::int32_t>(text.size());
  // With no room given, the library answers minus the number of tokens.
  const std::int32_t counted =
      llama_tokenize(vocab, text.data(), length, nullptr, 0, add_special, parse_special);
  // A positive count is impossible with zero room, and INT32_MIN is treated as failure; empty text
  // counts 0 and yields an empty vector.
  if (counted > 0 || counted == std::numeric_limits<std::int32_t>::min()) {
    throw std::runtime_error("cannot tokenize \"" + std::string(text) + "\"");
  }
  std::vector<llama_token> tokens(static_cast<std::size_t>(-counted));
  // The second call must produce exactly the counted tokens.
  if (llama_tokenize(vocab, text.data(), length, tokens.data(), -counted, add_special,
                     parse_special) != -counted) {
    throw std::runtime_error("cannot tokenize \"" + std::string(text) + "\"");
  }
  return tokens;
}

std::string token_piece(const llama_vocab* vocab, llama_token token) {
  std::string piece(kFirstTryPieceBytes, '\0');
  std::int32_t length = llama_token_to_piece(vocab, token, piece.data(), kFirstTryPieceBytes,
                                             /*lstrip=*/0, /*special=*/false);
  // A negative result is minus the size needed: a 300-byte token returns -300, the buffer grows to
  // 300, and the second call returns 300.
  if (length < 0) {
    piece.resize(static_cast<std::size_t>(-length));
    length = llama_token_to_piece(vocab, token, piece.data(), -length, /*lstrip=*/0,
                                  /*special=*/false);
  }
  if (length < 0) {
    throw std::runtime_error("cannot render token " + std::to_string(token));
  }
  // Trims the unused tail of the first 256-byte buffer.
  piece.resize(static_cast<std::size_t>(length));
  return piece;
}

std::string format_chat(const char* chat_template, const std::vector<oracle::ChatTurn>& turns) {
  const std::vector<llama_chat_message> records = oracle::chat_records(turns);
  const std::int32_t length = llama_chat_apply_template(
      chat_template, records.data(), records.size(), /*add_ass=*/true, nullptr, 0);
  // Zero or a negative length is taken as the template failing, an empty result included.
  if (length <= 0) {
    throw std::runtime_error("the library cannot apply the chat template");
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  // The buffer is exactly the reported length, so the string's size marks the end and no
  // terminator is needed.
  llama_chat_apply_template(chat_template, records.data(), records.size(), /*add_ass=*/true,
                            text.data(), length);
  return text;
}

std::string format_chat(const llama_model& model, const std::vector<oracle::ChatTurn>& turns) {
  // A null name asks for the model's default template.
  const char* chat_template = llama_model_chat_template(&model, /*name=*/nullptr);
  if (chat_template == nullptr) {
    throw std::runtime_error("the model has no chat template");
  }
  return format_chat(chat_template, turns);
}

}  // namespace modelkit
