#include "oracle/chat_prompt.h"

#include <stdexcept>

namespace oracle {

std::vector<llama_token> tokenize_chat(const llama_model& model,
                                       const std::vector<ChatTurn>& turns) {
  // The records point into `turns`, which stays untouched until the library
  // has read them.
  std::vector<llama_chat_message> records;
  records.reserve(turns.size());
  for (const ChatTurn& turn : turns) {
    records.push_back({turn.role.c_str(), turn.content.c_str()});
  }

  const char* chat_template = llama_model_chat_template(&model, /*name=*/nullptr);
  if (chat_template == nullptr) {
    throw std::runtime_error("The model has no chat template.");
  }
  std::vector<char> formatted(kFormatBufferBytes);
  const std::int32_t length =
      llama_chat_apply_template(chat_template, records.data(), records.size(),
                                /*add_ass=*/true, formatted.data(), kFormatBufferBytes);
  if (length < 0 || length >= kFormatBufferBytes) {
    throw std::runtime_error("Conversation is too long.");
  }

  const llama_vocab* vocab = llama_model_get_vocab(&model);
  const std::int32_t counted = llama_tokenize(vocab, formatted.data(), length, nullptr, 0,
                                              /*add_special=*/true, /*parse_special=*/true);
  if (counted < -kMaxPromptTokens || counted > -1) {
    throw std::runtime_error("Question is too long.");
  }
  std::vector<llama_token> tokens(static_cast<std::size_t>(-counted));
  if (llama_tokenize(vocab, formatted.data(), length, tokens.data(), -counted,
                     /*add_special=*/true, /*parse_special=*/true) < 0) {
    throw std::runtime_error("Cannot tokenize the question.");
  }
  return tokens;
}

}  // namespace oracle
