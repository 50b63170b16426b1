/*
 * Holds the shared helpers of the engine tests: an inspector for sequence 0 of a TarotOracle's
 * memory, the standard 22-name catalogue, a builder for temporary data folders, a reference
 * tokenizer for chat prompts and a silencer for the library's log. make_data_folder writes the two
 * text files first. Only when a model fixture is named does it place that model under models/,
 * taken from the folder that fixture_folder picks. unlimited_prompt_tokens goes through the
 * modelkit helpers rather than the engine, so tests get an expected token list built without it.
 */
#include "tests/oracle/engine_fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tools/modelkit/model_text.h"

namespace oracle {

namespace {

// The generated fixture models: $ORACLE_FIXTURES when set (a cross build runs
// on a native build's models), else this build's own.
std::filesystem::path fixture_folder() {
  const char* folder = std::getenv("ORACLE_FIXTURES");
  // An empty value counts as unset, so a variable set to nothing falls back to the build's
  // ORACLE_FIXTURE_DIR.
  return folder != nullptr && *folder != '\0' ? folder : ORACLE_FIXTURE_DIR;
}

}  // namespace

llama_pos TarotOracleInspector::memory_first() const {
  // Asks the live context on each call, so the result reflects any removal or decode made after
  // the inspector was built.
  return llama_memory_seq_pos_min(llama_get_memory(context()), 0);
}

llama_pos TarotOracleInspector::memory_last() const {
  return llama_memory_seq_pos_max(llama_get_memory(context()), 0);
}

std::vector<std::string> standard_card_names() {
  // Order matters: the engine tests expect draw k below 22 to name entry k, so 0 is The Fool and
  // 21 is The World.
  return {"The Fool",         "The Magician", "The High Priestess", "The Empress", "The Emperor",
          "The Hierophant",   "The Lovers",   "The Chariot",        "Strength",    "The Hermit",
          "Wheel of Fortune", "Justice",      "The Hanged Man",     "Death",       "Temperance",
          "The Devil",        "The Tower",    "The Star",           "The Moon",    "The Sun",
          "Judgement",        "The World"};
}

std::string standard_cards() {
  std::string text;
  for (const std::string& name : standard_card_names()) {
    // Every name, the last included, ends in LF, so the text ends with a newline.
    text += name + "\n";
  }
  return text;
}

std::unique_ptr<TempFolder> make_data_folder(std::string_view model_fixture,
                                             std::string_view system_prompt,
                                             std::string_view cards) {
  auto folder = std::make_unique<TempFolder>();
  folder->write("system-prompt.txt", system_prompt);
  folder->write("cards.txt", cards);
  if (!model_fixture.empty()) {
    const std::filesystem::path model = fixture_folder() / model_fixture;
    // Checked first, so a missing fixture fails with its path instead of leaving a dangling link
    // or a copy error.
    if (!std::filesystem::exists(model)) {
      throw std::runtime_error("no fixture model " + model.string());
    }
    // The models subfolder must exist before the link or copy can be made inside it.
    std::filesystem::create_directories(folder->path() / "models");
    const std::filesystem::path link = folder->path() / "models/fortune-qwen3-4b-q4_k_m.gguf";
#ifdef _WIN32
    // Symbolic links need a privilege on Windows.
    std::filesystem::copy_file(model, link);
#else
    // The target is stored as given, so a relative ORACLE_FIXTURES path would be resolved from the
    // models folder when the link is followed.
    std::filesystem::create_symlink(model, link);
#endif
  }
  return folder;
}

std::vector<llama_token> unlimited_prompt_tokens(const llama_model& model,
                                                 const std::vector<ChatTurn>& turns) {
  // Both flags are set, so markers that the chat template writes are tokenized the way the header
  // describes for the library.
  return modelkit::tokenize(llama_model_get_vocab(&model), modelkit::format_chat(model, turns),
                            /*add_special=*/true, /*parse_special=*/true);
}

void quiet_library_log() {
  // A lambda with no captures converts to the plain function pointer the callback needs; it
  // ignores the user data, so nullptr is passed.
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
}

}  // namespace oracle
