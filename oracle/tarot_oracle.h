#ifndef ORACLE_TAROT_ORACLE_H_
#define ORACLE_TAROT_ORACLE_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace oracle {

// One drawn card: the catalogue index is the code modulo 22, and a code of 22
// or more lies reversed. The host validates codes (0 to 43, three different
// cards); the engine only formats them.
using CardDraw = std::uint32_t;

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
  // released whatever it had acquired.
  explicit TarotOracle(const std::filesystem::path& folder);
  ~TarotOracle();

  TarotOracle(const TarotOracle&) = delete;
  TarotOracle& operator=(const TarotOracle&) = delete;

  // Answers `question` (UTF-8) about three cards in request order. Raises
  // std::runtime_error with a fixed message on failure; the caller must then
  // call reset() before the next request.
  OracleAnswer answer(const std::string& question, const std::array<CardDraw, 3>& cards);

  // Forgets the conversation: empties the context memory, the cached tokens
  // and the history. Never fails.
  void reset() noexcept;
};

}  // namespace oracle

#endif  // ORACLE_TAROT_ORACLE_H_
