// conversation_tokens: counts the prompt tokens of a two-request conversation
// as the program builds them, with the engine's own prompt code, so that the
// benchmark can tell the tokens a follow-up must decode from those it decoded.
//
//   conversation_tokens FOLDER ANSWER Q1 A B C Q2 D E F [OUTPUT]
//
// FOLDER holds the program's data files; ANSWER is a file with the text of
// the first answer (UTF-8); Q1 with the cards A B C is the first request, Q2
// with D E F the follow-up. Prints, on one line:
//   prompt1=N1 answer=M prompt2=N2 shared=S
// where M counts the tokens of the answer's text and S the leading tokens of
// the follow-up's prompt that equal the first prompt followed by the answer's
// tokens: what the context holds after the first request when the model
// generated the canonical tokens of its text. N2 - S tokens are new.
//
// Given OUTPUT, it also writes there the two prompts as formatted text
// (prompt1.txt, prompt2.txt), checked to tokenise as the engine's prompts do,
// for a peer that takes raw prompts.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <llama.h>

#include "oracle/chat_prompt.h"
#include "oracle/chat_turn.h"
#include "oracle/llama_handles.h"
#include "oracle/neutralize_markers.h"
#include "oracle/prompt_files.h"
#include "oracle/user_message.h"
#include "tools/library_session.h"

namespace {

std::array<oracle::CardDraw, 3> Cards(char** codes) {
  std::array<oracle::CardDraw, 3> cards{};
  for (size_t i = 0; i < cards.size(); ++i) {
    cards[i] = static_cast<oracle::CardDraw>(std::strtoul(codes[i], nullptr, 10));
  }
  return cards;
}

std::vector<llama_token> Tokenize(const llama_vocab* vocab, const std::string& text,
                                  bool add_special, bool parse_special) {
  const auto length = static_cast<int32_t>(text.size());
  const int32_t count =
      -llama_tokenize(vocab, text.data(), length, nullptr, 0, add_special, parse_special);
  std::vector<llama_token> tokens(static_cast<size_t>(count));
  llama_tokenize(vocab, text.data(), length, tokens.data(), count, add_special, parse_special);
  return tokens;
}

// The conversation as the library's template lays it out, as the engine asks.
std::string Format(const llama_model& model, const std::vector<oracle::ChatTurn>& turns) {
  std::vector<llama_chat_message> records;
  for (const oracle::ChatTurn& turn : turns) {
    records.push_back({turn.role.c_str(), turn.content.c_str()});
  }
  const char* chat_template = llama_model_chat_template(&model, nullptr);
  std::string text(oracle::kFormatBufferBytes, '\0');
  const int32_t length = llama_chat_apply_template(chat_template, records.data(), records.size(),
                                                   true, text.data(), oracle::kFormatBufferBytes);
  text.resize(static_cast<size_t>(length));
  return text;
}

void WritePrompt(const llama_model& model, const std::vector<oracle::ChatTurn>& turns,
                 const std::vector<llama_token>& tokens, const std::filesystem::path& path) {
  const std::string text = Format(model, turns);
  if (Tokenize(llama_model_get_vocab(&model), text, true, true) != tokens) {
    throw std::runtime_error("the formatted prompt does not tokenise as the engine's");
  }
  std::ofstream(path, std::ios::binary) << text;
}

void Run(char** argv, const char* output) {
  const std::filesystem::path folder = argv[1];
  const std::string system_prompt = oracle::read_prompt_file(folder / "system-prompt.txt");
  const std::vector<std::string> names =
      oracle::parse_card_catalogue(oracle::read_prompt_file(folder / "cards.txt"));
  std::ifstream answer_file(argv[2], std::ios::binary);
  const std::string answer{std::istreambuf_iterator<char>(answer_file),
                           std::istreambuf_iterator<char>()};

  llama_model_params params = llama_model_default_params();
  params.vocab_only = true;
  const std::string model_path = (folder / "models/fortune-qwen3-4b-q4_k_m.gguf").string();
  const oracle::ModelOwner model(llama_model_load_from_file(model_path.c_str(), params));
  if (!model) {
    throw std::runtime_error("cannot load " + model_path);
  }

  const std::string first_message =
      oracle::build_user_message(oracle::neutralize_markers(argv[3]), Cards(argv + 4), names);
  const std::string second_message =
      oracle::build_user_message(oracle::neutralize_markers(argv[7]), Cards(argv + 8), names);
  const std::vector<oracle::ChatTurn> first = {{"system", system_prompt}, {"user", first_message}};
  const std::vector<oracle::ChatTurn> second = {{"system", system_prompt},
                                                {"user", first_message},
                                                {"assistant", oracle::neutralize_markers(answer)},
                                                {"user", second_message}};
  const std::vector<llama_token> first_prompt = oracle::tokenize_chat(*model, first);
  const std::vector<llama_token> second_prompt = oracle::tokenize_chat(*model, second);

  std::vector<llama_token> cached = first_prompt;
  const std::vector<llama_token> answer_tokens =
      Tokenize(llama_model_get_vocab(model.get()), answer, false, false);
  cached.insert(cached.end(), answer_tokens.begin(), answer_tokens.end());
  size_t shared = 0;
  while (shared < cached.size() && shared < second_prompt.size() &&
         cached[shared] == second_prompt[shared]) {
    ++shared;
  }
  std::printf("prompt1=%zu answer=%zu prompt2=%zu shared=%zu\n", first_prompt.size(),
              answer_tokens.size(), second_prompt.size(), shared);

  if (output != nullptr) {
    WritePrompt(*model, first, first_prompt, std::filesystem::path(output) / "prompt1.txt");
    WritePrompt(*model, second, second_prompt, std::filesystem::path(output) / "prompt2.txt");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 11 && argc != 12) {
    std::fprintf(stderr, "usage: conversation_tokens FOLDER ANSWER Q1 A B C Q2 D E F [OUTPUT]\n");
    return 2;
  }
  return fixture::RunWithLibrary("conversation_tokens",
                                 [argc, argv] { Run(argv, argc == 12 ? argv[11] : nullptr); });
}
