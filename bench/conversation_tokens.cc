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
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <llama.h>

#include "oracle/chat_prompt.h"
#include "oracle/chat_turn.h"
#include "oracle/conversation_turns.h"
#include "oracle/llama_handles.h"
#include "oracle/neutralize_markers.h"
#include "oracle/prompt_files.h"
#include "oracle/user_message.h"
#include "tools/modelkit/file_text.h"
#include "tools/modelkit/library_session.h"
#include "tools/modelkit/model_text.h"

namespace {

std::array<oracle::CardDraw, 3> parse_cards(char** codes) {
  std::array<oracle::CardDraw, 3> cards{};
  for (std::size_t i = 0; i < cards.size(); ++i) {
    cards[i] = static_cast<oracle::CardDraw>(std::strtoul(codes[i], nullptr, 10));
  }
  return cards;
}

void write_prompt(const llama_model& model, const std::vector<oracle::ChatTurn>& turns,
                  const std::vector<llama_token>& tokens, const std::filesystem::path& path) {
  const std::string text = modelkit::format_chat(model, turns);
  if (modelkit::tokenize(llama_model_get_vocab(&model), text, /*add_special=*/true,
                         /*parse_special=*/true) != tokens) {
    throw std::runtime_error("the formatted prompt does not tokenise as the engine's");
  }
  std::ofstream(path, std::ios::binary) << text;
}

void run(char** argv, const char* output) {
  const std::filesystem::path folder = argv[1];
  const std::string system_prompt = oracle::read_prompt_file(folder / "system-prompt.txt");
  const std::vector<std::string> names =
      oracle::parse_card_catalogue(oracle::read_prompt_file(folder / "cards.txt"));
  const std::string answer = modelkit::read_file(argv[2]);

  const oracle::ModelOwner model =
      modelkit::load_vocabulary((folder / "models/fortune-qwen3-4b-q4_k_m.gguf").string());

  const std::string first_message =
      oracle::build_user_message(oracle::neutralize_markers(argv[3]), parse_cards(argv + 4), names);
  const std::string second_message =
      oracle::build_user_message(oracle::neutralize_markers(argv[7]), parse_cards(argv + 8), names);
  const std::vector<oracle::ChatTurn> first =
      oracle::prompt_turns(system_prompt, {}, first_message);
  const std::vector<oracle::ChatTurn> second = oracle::prompt_turns(
      system_prompt, oracle::exchange_turns(first_message, answer), second_message);
  const std::vector<llama_token> first_prompt = oracle::tokenize_chat(*model, first);
  const std::vector<llama_token> second_prompt = oracle::tokenize_chat(*model, second);

  std::vector<llama_token> cached = first_prompt;
  const std::vector<llama_token> answer_tokens =
      modelkit::tokenize(llama_model_get_vocab(model.get()), answer, /*add_special=*/false,
                         /*parse_special=*/false);
  cached.insert(cached.end(), answer_tokens.begin(), answer_tokens.end());
  std::size_t shared = 0;
  while (shared < cached.size() && shared < second_prompt.size() &&
         cached[shared] == second_prompt[shared]) {
    ++shared;
  }
  std::printf("prompt1=%zu answer=%zu prompt2=%zu shared=%zu\n", first_prompt.size(),
              answer_tokens.size(), second_prompt.size(), shared);

  if (output != nullptr) {
    write_prompt(*model, first, first_prompt, std::filesystem::path(output) / "prompt1.txt");
    write_prompt(*model, second, second_prompt, std::filesystem::path(output) / "prompt2.txt");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 11 && argc != 12) {
    std::fprintf(stderr, "usage: conversation_tokens FOLDER ANSWER Q1 A B C Q2 D E F [OUTPUT]\n");
    return 2;
  }
  return modelkit::run_with_library("conversation_tokens",
                                    [argc, argv] { run(argv, argc == 12 ? argv[11] : nullptr); });
}
