#include "oracle/chat_prompt.h"

#include <stdexcept>

namespace oracle {

std::vector<llama_chat_message> chat_records(const std::vector<ChatTurn>& turns) {
  std::vector<llama_chat_message> records;
  records.reserve(turns.size());
  for (const ChatTurn& turn : turns) {
    records.push_back({turn.role.c_str(), turn.content.c_str()});
  }
  return records;
}

std::vector<llama_token> tokenize_chat(const llama_model& model,
                                       const std::vector<ChatTurn>& turns) {
  const std::vector<llama_chat_message> records = chat_records(turns);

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

  // Given no room, the tokenizer returns minus the number of tokens that the
  // text needs, or 0 when it needs none (INT32_MIN when the count does not
  // fit its type). So -1 to -kMaxPromptTokens pass; a prompt of no tokens
  // cannot be answered and counts as too long, like one of too many.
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
