// make_fixture_model: writes one of the small test models whose answers are
// scripted token by token (see fixture_scripts.h).
//
//   make_fixture_model VARIANT OUTPUT VOCAB TEMPLATE
//
// VOCAB is a GGUF file holding the Qwen tokenizer (llama.cpp's
// models/ggml-vocab-qwen2.gguf) and TEMPLATE the chat template to embed
// (models/templates/Qwen-Qwen3-0.6B.jinja). The variants:
//   english, russian  the scripted answer, then end of generation
//   markers           an answer holding the chat markers "<|" and "|>"
//   cycle             the scripted period over and over, never ending
//   eog-first         end of generation at once: an empty answer
//   zero-bytes        control tokens that render to no text, then the end
//   no-template       english, with no chat template in the file
//   long-token        a short lead-in, then a token of kLongTokenBytes bytes
//   long-answer       an answer longer than a reply frame holds (8192 bytes),
//                     with control bytes in it, then the end
//   corrupt           english cut short; the library refuses to load it
//
// Beside OUTPUT (name.gguf) it writes name.answer.txt: the text the model
// answers with (at most the engine's kMaxAnswerTokens tokens), for tests that
// compare replies.
//
// Every model starts its script at the last token of the assistant opening
// that the library's template function produces, so the answer follows any
// prompt, and its output makes the scripted token the only likely one.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gguf.h>
#include <llama.h>

#include "oracle/engine_settings.h"
#include "oracle/llama_handles.h"
#include "tests/fixtures/fixture_scripts.h"
#include "tools/modelkit/file_text.h"
#include "tools/modelkit/gguf_metadata.h"
#include "tools/modelkit/gguf_model_writer.h"
#include "tools/modelkit/library_session.h"
#include "tools/modelkit/model_shape.h"
#include "tools/modelkit/model_text.h"
#include "tools/modelkit/token_state_machine.h"

namespace modelkit {
namespace {

using oracle::ModelOwner;

constexpr const char* kTokensKey = "tokenizer.ggml.tokens";
constexpr const char* kTokenTypesKey = "tokenizer.ggml.token_type";
// Lead-in of long-token.gguf before its long token.
constexpr std::string_view kLongTokenLeadIn = "The cards speak:";
constexpr std::size_t kZeroByteFillers = 4;
constexpr std::size_t kLongAnswerTokens = 100;

// What one variant writes.
struct Plan {
  std::vector<llama_token> answer;  // the tokens after the start token
  bool cycle = false;               // the last answer token leads back to the first, not to the end
  bool chat_template = true;
  std::map<llama_token, std::string> new_texts;  // vocabulary entries given another text
  std::vector<llama_token> new_controls;         // vocabulary entries made control tokens
  bool truncate = false;
};

// The last token of the assistant opening that the library's template
// function appends for `chat_template`: the state every answer starts from.
llama_token assistant_opening_end(const llama_vocab* vocab, const std::string& chat_template) {
  const std::string prompt = format_chat(chat_template.c_str(), {{"user", "?"}});
  return tokenize(vocab, prompt, /*add_special=*/false, /*parse_special=*/true).back();
}

// The tokens of a scripted text. A state machine cannot repeat a token, so
// the text must use each token once, and never the start token.
std::vector<llama_token> script_tokens(const llama_vocab* vocab, std::string_view text,
                                       llama_token start) {
  const std::vector<llama_token> tokens =
      tokenize(vocab, text, /*add_special=*/false, /*parse_special=*/false);
  std::string rendered;
  std::set<llama_token> seen = {start};
  for (const llama_token token : tokens) {
    const std::string piece = token_piece(vocab, token);
    if (!seen.insert(token).second) {
      throw std::runtime_error("the scripted text \"" + std::string(text) + "\" uses token " +
                               std::to_string(token) + " (\"" + piece + "\") " +
                               (token == start ? "that starts every answer" : "twice") +
                               ": a state machine cannot repeat a token, so reword the text");
    }
    rendered += piece;
  }
  if (rendered != text) {
    throw std::runtime_error("the tokens of \"" + std::string(text) + "\" render as \"" + rendered +
                             "\"");
  }
  return tokens;
}

// Unused "[PAD…]" entries of the vocabulary, free to be given another role.
std::vector<llama_token> filler_tokens(const llama_vocab* vocab, std::size_t count) {
  std::vector<llama_token> fillers;
  const llama_token n = llama_vocab_n_tokens(vocab);
  for (llama_token t = 0; t < n && fillers.size() < count; ++t) {
    if (std::string_view(llama_vocab_get_text(vocab, t)).substr(0, 4) == "[PAD") {
      fillers.push_back(t);
    }
  }
  if (fillers.size() < count) {
    throw std::runtime_error("the vocabulary has fewer than " + std::to_string(count) +
                             " unused [PAD] entries");
  }
  return fillers;
}

Plan make_plan(const std::string& variant, const llama_vocab* vocab, llama_token start) {
  Plan plan;
  if (variant == "english" || variant == "no-template" || variant == "corrupt") {
    plan.answer = script_tokens(vocab, fixture::kEnglishAnswer, start);
    plan.chat_template = variant != "no-template";
    plan.truncate = variant == "corrupt";
  } else if (variant == "russian") {
    plan.answer = script_tokens(vocab, fixture::kRussianAnswer, start);
  } else if (variant == "markers") {
    plan.answer = script_tokens(vocab, fixture::kMarkersAnswer, start);
  } else if (variant == "cycle") {
    plan.answer = script_tokens(vocab, fixture::kCyclePeriod, start);
    plan.cycle = true;
    if (plan.answer.size() != fixture::kCyclePeriodTokens) {
      throw std::runtime_error("the cycle's period is " + std::to_string(plan.answer.size()) +
                               " tokens, not kCyclePeriodTokens (" +
                               std::to_string(fixture::kCyclePeriodTokens) + ")");
    }
  } else if (variant == "eog-first") {
    // The start token leads straight to the end.
  } else if (variant == "zero-bytes") {
    const std::vector<llama_token> im_start =
        tokenize(vocab, "<|im_start|>", /*add_special=*/false, /*parse_special=*/true);
    if (im_start.size() != 1 || !llama_vocab_is_control(vocab, im_start[0])) {
      throw std::runtime_error("the vocabulary has no <|im_start|> control token");
    }
    plan.new_controls = filler_tokens(vocab, kZeroByteFillers);
    plan.answer = im_start;
    plan.answer.insert(plan.answer.end(), plan.new_controls.begin(), plan.new_controls.end());
  } else if (variant == "long-token") {
    const llama_token long_token = filler_tokens(vocab, 1)[0];
    plan.new_texts[long_token] = std::string(fixture::kLongTokenBytes, '~');
    plan.answer = script_tokens(vocab, kLongTokenLeadIn, start);
    plan.answer.push_back(long_token);
  } else if (variant == "long-answer") {
    // Long user-defined pieces, ASCII apart from one Cyrillic word, with the
    // control bytes that a reply must blank.
    plan.answer = filler_tokens(vocab, kLongAnswerTokens);
    for (std::size_t i = 0; i < plan.answer.size(); ++i) {
      char number[24];
      std::snprintf(number, sizeof number, "%03zu", i);
      std::string text =
          std::string("[") + number +
          "]\tThe long reading goes on, card after card, night after night, star after star, ";
      text +=
          i % 10 == 0 ? "\x1b\xd0\xb7\xd0\xb2\xd0\xb5\xd0\xb7\xd0\xb4\xd0\xb0" : "omen after omen";
      text += ".\r\n";
      plan.new_texts[plan.answer[i]] = text;
    }
  } else {
    throw std::runtime_error("unknown variant " + variant);
  }
  return plan;
}

TokenStateMachine make_state_machine(const Plan& plan, llama_token start,
                                     std::int64_t embedding_length) {
  TokenStateMachine machine(embedding_length);
  llama_token current = start;
  for (const llama_token next : plan.answer) {
    machine.add_transition(current, next);
    current = next;
  }
  machine.add_transition(current, plan.cycle ? plan.answer.front() : kQwenEndOfTurn);
  machine.verify();
  return machine;
}

// The tokenizer of `vocab_file` set up for chat, with the plan's changes,
// then the shape's keys.
GgufOwner model_metadata(const std::string& vocab_file, const std::string& chat_template,
                         const Plan& plan, const ModelShape& shape, const std::string& name) {
  const GgufOwner source = read_gguf_metadata(vocab_file);
  GgufOwner meta =
      qwen_chat_tokenizer_keys(*source, plan.chat_template ? chat_template.c_str() : nullptr);

  if (!plan.new_texts.empty()) {
    const std::int64_t key = gguf_find_key(source.get(), kTokensKey);
    std::vector<const char*> texts(gguf_get_arr_n(source.get(), key));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto changed = plan.new_texts.find(static_cast<llama_token>(i));
      texts[i] = changed == plan.new_texts.end() ? gguf_get_arr_str(source.get(), key, i)
                                                 : changed->second.c_str();
    }
    gguf_set_arr_str(meta.get(), kTokensKey, texts.data(), texts.size());
  }
  if (!plan.new_controls.empty()) {
    const std::int64_t key = gguf_find_key(source.get(), kTokenTypesKey);
    const auto* types = static_cast<const std::int32_t*>(gguf_get_arr_data(source.get(), key));
    std::vector<std::int32_t> retyped(types, types + gguf_get_arr_n(source.get(), key));
    for (const llama_token token : plan.new_controls) {
      retyped[static_cast<std::size_t>(token)] = LLAMA_TOKEN_TYPE_CONTROL;
    }
    gguf_set_arr_data(meta.get(), kTokenTypesKey, GGUF_TYPE_INT32, retyped.data(), retyped.size());
  }

  set_shape_keys(meta.get(), shape);
  gguf_set_val_str(meta.get(), "general.name", name.c_str());
  return meta;
}

// What the model answers: the pieces of the state machine's path from
// `start`, up to the end of generation or the answer limit.
std::string answer_text(const Plan& plan, const llama_vocab* vocab) {
  std::string text;
  for (int i = 0; i < oracle::kMaxAnswerTokens && !plan.answer.empty(); ++i) {
    if (!plan.cycle && i == static_cast<int>(plan.answer.size())) {
      break;
    }
    const llama_token token = plan.answer[static_cast<std::size_t>(i) % plan.answer.size()];
    const auto changed = plan.new_texts.find(token);
    if (changed != plan.new_texts.end()) {
      text += changed->second;
    } else if (std::find(plan.new_controls.begin(), plan.new_controls.end(), token) ==
               plan.new_controls.end()) {
      text += token_piece(vocab, token);
    }
  }
  return text;
}

void run(const std::string& variant, const std::filesystem::path& output,
         const std::string& vocab_file, const std::string& template_file) {
  const ModelOwner tokenizer = load_vocabulary(vocab_file);
  const llama_vocab* vocab = llama_model_get_vocab(tokenizer.get());
  const std::string chat_template = read_file(template_file);
  const llama_token start = assistant_opening_end(vocab, chat_template);

  const Plan plan = make_plan(variant, vocab, start);
  const ModelShape shape = fixture_shape();
  const TokenStateMachine machine = make_state_machine(plan, start, shape.embedding_length);
  const GgufOwner meta =
      model_metadata(vocab_file, chat_template, plan, shape, "oracle fixture " + variant);

  std::vector<Tensor> tensors = shape_tensors(shape, llama_vocab_n_tokens(vocab));
  find_tensor(tensors, "token_embd.weight").fill = [&machine](std::int64_t row, float* values) {
    machine.embedding_row(row, values);
  };
  find_tensor(tensors, "output.weight").fill = [&machine](std::int64_t row, float* values) {
    machine.output_row(row, values);
  };
  write_gguf_model(*meta, tensors, output);
  if (plan.truncate) {
    std::filesystem::resize_file(output, std::filesystem::file_size(output) / 2);
  }
  std::filesystem::path answer_file = output;
  answer_file.replace_extension(".answer.txt");
  std::ofstream(answer_file, std::ios::binary) << answer_text(plan, vocab);
}

}  // namespace
}  // namespace modelkit

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(
        stderr,
        "usage: make_fixture_model VARIANT OUTPUT VOCAB TEMPLATE\n"
        "  VARIANT  english, russian, markers, cycle, eog-first, zero-bytes, no-template,\n"
        "           long-token, long-answer or corrupt\n");
    return 2;
  }
  return modelkit::run_with_library(std::string("make_fixture_model ") + argv[1],
                                    [argv] { modelkit::run(argv[1], argv[2], argv[3], argv[4]); });
}
