#ifndef ORACLE_TAROT_ORACLE_H_
#define ORACLE_TAROT_ORACLE_H_

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "llama.h"
#include "oracle/card_draw.h"
#include "oracle/chat_turn.h"
#include "oracle/llama_handles.h"

namespace oracle {

// The result of TarotOracle::answer.
struct OracleAnswer {
  std::string text;       // UTF-8, exactly as generated
  bool complete = false;  // true when the model ended the answer itself
};

// The tarot-reading engine: owns the model, the inference context, the prompt
// data and the last exchange. One per process; not copyable; one thread.
class TarotOracle {
 public:
  // Reads "system-prompt.txt" and "cards.txt" from `folder`, loads
  // "models/fortune-qwen3-4b-q4_k_m.gguf" and creates the context and batch.
  // Raises std::runtime_error with a fixed message on each failure, having
  // released whatever it had acquired:
  //   "Missing local prompt data.", "Prompt data is too large.",
  //   "Invalid tarot catalogue." (data files, before the library is touched);
  //   "Local model is missing or cannot be loaded.";
  //   "Not enough memory for the local model." (no context).
  // On Windows a folder with no UTF-8 form raises std::system_error.
  explicit TarotOracle(const std::filesystem::path& folder);
  ~TarotOracle();

  TarotOracle(const TarotOracle&) = delete;
  TarotOracle& operator=(const TarotOracle&) = delete;

  // Answers `question` (UTF-8) about three cards in request order: at most
  // kMaxAnswerTokens generated tokens, complete when the model ended the
  // answer itself. On success the exchange replaces the stored one. Raises
  // std::runtime_error with a fixed message on failure ("The model has no chat
  // template.", "Conversation is too long.", "Question is too long.", "Cannot
  // tokenize the question.", "Local inference failed.", "Cannot decode the
  // answer.", "The model returned an empty answer."); the caller must then
  // call reset() before the next request.
  OracleAnswer answer(const std::string& question, const std::array<CardDraw, 3>& cards);

  // Forgets the conversation: empties the context memory, the cached tokens
  // and the history. Never fails.
  void reset() noexcept;

 private:
  // Read-only inspection of the conversation state; defined by the tests only.
  friend class TarotOracleInspector;

  // Decodes `prompt` into sequence 0, keeping the longest prefix that the
  // memory already holds (never the last token), and makes cached_tokens equal
  // to it. Raises "Local inference failed.".
  void decode_prompt(const std::vector<llama_token>& prompt);

  // Draws the answer after a prompt of `prompt_length` tokens, decoding each
  // token at the next position and appending it to cached_tokens. Raises
  // "Cannot decode the answer.", "Local inference failed." or "The model
  // returned an empty answer.".
  OracleAnswer sample_answer(int prompt_length);

  // Decodes `count` tokens from `tokens` at positions `first_position`
  // onward in one batch, asking for output on the last. Raises "Local
  // inference failed.".
  void decode_tokens(const llama_token* tokens, int count, llama_pos first_position);

  ModelOwner model;
  ContextOwner context;
  BatchOwner batch;
  std::string system_prompt;
  std::vector<std::string> card_names;
  std::vector<ChatTurn> history;
  std::vector<llama_token> cached_tokens;
};

}  // namespace oracle

#endif  // ORACLE_TAROT_ORACLE_H_
