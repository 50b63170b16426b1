#include "tests/oracle/engine_fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace oracle {

namespace {

// The generated fixture models: $ORACLE_FIXTURES when set (a cross build runs
// on a native build's models), else this build's own.
std::filesystem::path fixture_folder() {
  const char* folder = std::getenv("ORACLE_FIXTURES");
  return folder != nullptr && *folder != '\0' ? folder : ORACLE_FIXTURE_DIR;
}

}  // namespace

llama_pos TarotOracleInspector::memory_first() const {
  return llama_memory_seq_pos_min(llama_get_memory(context()), 0);
}

llama_pos TarotOracleInspector::memory_last() const {
  return llama_memory_seq_pos_max(llama_get_memory(context()), 0);
}

std::vector<std::string> standard_card_names() {
  return {"The Fool",         "The Magician", "The High Priestess", "The Empress", "The Emperor",
          "The Hierophant",   "The Lovers",   "The Chariot",        "Strength",    "The Hermit",
          "Wheel of Fortune", "Justice",      "The Hanged Man",     "Death",       "Temperance",
          "The Devil",        "The Tower",    "The Star",           "The Moon",    "The Sun",
          "Judgement",        "The World"};
}

std::string standard_cards() {
  std::string text;
  for (const std::string& name : standard_card_names()) {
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
    if (!std::filesystem::exists(model)) {
      throw std::runtime_error("no fixture model " + model.string());
    }
    std::filesystem::create_directories(folder->path() / "models");
    const std::filesystem::path link = folder->path() / "models/fortune-qwen3-4b-q4_k_m.gguf";
#ifdef _WIN32
    // Symbolic links need a privilege on Windows.
    std::filesystem::copy_file(model, link);
#else
    std::filesystem::create_symlink(model, link);
#endif
  }
  return folder;
}

std::string format_chat(const llama_model& model, const std::vector<ChatTurn>& turns) {
  std::vector<llama_chat_message> records;
  for (const ChatTurn& turn : turns) {
    records.push_back({turn.role.c_str(), turn.content.c_str()});
  }
  const char* chat_template = llama_model_chat_template(&model, nullptr);
  if (chat_template == nullptr) {
    throw std::runtime_error("the model has no chat template");
  }
  const int32_t length =
      llama_chat_apply_template(chat_template, records.data(), records.size(), true, nullptr, 0);
  std::string text(static_cast<std::size_t>(length), '\0');
  llama_chat_apply_template(chat_template, records.data(), records.size(), true, text.data(),
                            length);
  return text;
}

std::vector<llama_token> tokenize_text(const llama_model& model, const std::string& text) {
  const llama_vocab* vocab = llama_model_get_vocab(&model);
  const auto size = static_cast<int32_t>(text.size());
  std::vector<llama_token> tokens(
      static_cast<std::size_t>(-llama_tokenize(vocab, text.data(), size, nullptr, 0, true, true)));
  llama_tokenize(vocab, text.data(), size, tokens.data(), static_cast<int32_t>(tokens.size()), true,
                 true);
  return tokens;
}

void quiet_library_log() {
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
}

}  // namespace oracle
