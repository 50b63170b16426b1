#ifndef TESTS_ORACLE_ENGINE_FIXTURES_H_
#define TESTS_ORACLE_ENGINE_FIXTURES_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llama.h"
#include "oracle/chat_turn.h"
#include "oracle/tarot_oracle.h"
#include "tests/oracle/temp_folder.h"

namespace oracle {

// Read-only view of an engine's private state for the tests.
class TarotOracleInspector {
 public:
  explicit TarotOracleInspector(const TarotOracle& engine) : engine_(engine) {}

  const std::vector<ChatTurn>& history() const { return engine_.history; }
  const std::vector<llama_token>& cached_tokens() const { return engine_.cached_tokens; }
  const std::string& system_prompt() const { return engine_.system_prompt; }
  const std::vector<std::string>& card_names() const { return engine_.card_names; }
  const llama_model& model() const { return *engine_.model; }
  llama_context* context() const { return engine_.context.get(); }

  // The lowest and highest positions that sequence 0 of the memory holds;
  // -1 when it is empty.
  llama_pos memory_first() const;
  llama_pos memory_last() const;

 private:
  const TarotOracle& engine_;
};

// The 22 names of the major arcana, one per line, LF-separated.
std::string standard_cards();
std::vector<std::string> standard_card_names();

inline constexpr std::string_view kStandardSystemPrompt =
    "You are a tarot reader.\r\nAnswer in two sentences.\n";

// A temporary data folder holding "system-prompt.txt", "cards.txt" and, unless
// `model_fixture` is empty, a link (on Windows, a copy) from
// "models/fortune-qwen3-4b-q4_k_m.gguf" to that generated fixture model.
std::unique_ptr<TempFolder> make_data_folder(std::string_view model_fixture,
                                             std::string_view system_prompt = kStandardSystemPrompt,
                                             std::string_view cards = standard_cards());

// The tokens of the prompt that `turns` make for `model`, laid out and
// tokenized as the library does it, with none of the engine's limits.
std::vector<llama_token> unlimited_prompt_tokens(const llama_model& model,
                                                 const std::vector<ChatTurn>& turns);

// Silences the library's diagnostics for the test run.
void quiet_library_log();

}  // namespace oracle

#endif  // TESTS_ORACLE_ENGINE_FIXTURES_H_
