#ifndef ORACLE_CHAT_PROMPT_H_
#define ORACLE_CHAT_PROMPT_H_

#include <cstdint>
#include <vector>

#include "llama.h"
#include "oracle/chat_turn.h"
#include "oracle/engine_settings.h"

namespace oracle {

// The most tokens a prompt may take: the context less the longest answer, so
// that any prompt leaves room for a whole answer.
inline constexpr std::int32_t kMaxPromptTokens =
    static_cast<std::int32_t>(kContextTokens) - kMaxAnswerTokens;

// The size of the buffer that receives the formatted conversation.
inline constexpr std::int32_t kFormatBufferBytes = 32768;

// Returns the library's records of `turns`, in order. They point into
// `turns`, which must stay unchanged while the records are in use.
std::vector<llama_chat_message> chat_records(const std::vector<ChatTurn>& turns);

// Lays `turns` through `model`'s own chat template, ending with the opening of
// an assistant turn, and returns the tokens of that text (1 to
// kMaxPromptTokens of them, special-token texts read as special tokens).
// Raises std::runtime_error with:
//   "The model has no chat template." when the model carries none;
//   "Conversation is too long." when the template cannot be applied or the
//     text takes kFormatBufferBytes bytes or more;
//   "Question is too long." when the text needs no tokens or more than
//     kMaxPromptTokens;
//   "Cannot tokenize the question." when the tokenizer fails to fill.
std::vector<llama_token> tokenize_chat(const llama_model& model,
                                       const std::vector<ChatTurn>& turns);

}  // namespace oracle

#endif  // ORACLE_CHAT_PROMPT_H_
