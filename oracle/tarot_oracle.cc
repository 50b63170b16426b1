/*
 * Answers tarot questions with a local model and keeps one previous exchange as memory. The
 * constructor reads the data files, then loads the model, context and batch. answer builds the
 * user message, tokenizes it with the system prompt and stored exchange, decodes only what the
 * context does not already hold, samples the reply and stores the new exchange. cached_tokens
 * mirrors sequence 0 of the context memory so that the next prompt can reuse their common prefix.
 */
#include "oracle/tarot_oracle.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>

#include "oracle/chat_prompt.h"
#include "oracle/conversation_turns.h"
#include "oracle/data_path.h"
#include "oracle/engine_settings.h"
#include "oracle/neutralize_markers.h"
#include "oracle/prompt_files.h"
#include "oracle/thread_count.h"
#include "oracle/user_message.h"
#include "oracle/utf8_path.h"

namespace oracle {

namespace {

constexpr char kSystemPromptFile[] = "system-prompt.txt";
constexpr char kCardsFile[] = "cards.txt";
constexpr char kModelFile[] = "models/fortune-qwen3-4b-q4_k_m.gguf";

constexpr llama_seq_id kSequence = 0;

}  // namespace

TarotOracle::TarotOracle(const std::filesystem::path& folder) {
  system_prompt = read_prompt_file(data_file_path(folder, kSystemPromptFile));
  card_names = parse_card_catalogue(read_prompt_file(data_file_path(folder, kCardsFile)));

  // Nothing of the library is touched before the data files have passed.
  llama_backend_init();

  model.reset(llama_model_load_from_file(path_to_utf8(data_file_path(folder, kModelFile)).c_str(),
                                         engine_model_params()));
  if (!model) {
    throw std::runtime_error("Local model is missing or cannot be loaded.");
  }

  context.reset(llama_init_from_model(
      model.get(), engine_context_params(thread_count_for(std::thread::hardware_concurrency()))));
  if (!context) {
    throw std::runtime_error("Not enough memory for the local model.");
  }

  // This batch type cannot fail to be created.
  batch = make_token_batch(kBatchTokens);
}

// Members go in reverse order of declaration: the containers, then the batch,
// the context and the model, each before what it is bound to.
TarotOracle::~TarotOracle() = default;

void TarotOracle::reset() noexcept {
  llama_memory_clear(llama_get_memory(context.get()), /*data=*/true);
  // The token cache and history are cleared with the memory, so the next prompt reuses no prefix
  // and carries no previous exchange.
  cached_tokens.clear();
  history.clear();
}

OracleAnswer TarotOracle::answer(const std::string& question,
                                 const std::array<CardDraw, 3>& cards) {
  // The question is neutralised first, so any chat markers typed into it turn into spaces before
  // tokenizing.
  std::string user_message = build_user_message(neutralize_markers(question), cards, card_names);
  const std::vector<llama_token> prompt =
      tokenize_chat(*model, prompt_turns(system_prompt, history, user_message));

  decode_prompt(prompt);

  OracleAnswer result = sample_answer(static_cast<int>(prompt.size()));
  // History is replaced only after sampling succeeds; a throw above leaves the previous exchange
  // in place.
  history = exchange_turns(std::move(user_message), result.text);
  return result;
}

void TarotOracle::decode_prompt(const std::vector<llama_token>& prompt) {
  const int length = static_cast<int>(prompt.size());
  const auto mismatch =
      std::mismatch(prompt.begin(), prompt.end(), cached_tokens.begin(), cached_tokens.end());
  // The last prompt token is always decoded again: sampling needs its output.
  int reused = std::min(static_cast<int>(mismatch.first - prompt.begin()), length - 1);

  // Removing positions from `reused` onward drops the stale tail; if the memory refuses that
  // partial removal, all of it is cleared and the whole prompt is decoded.
  if (!llama_memory_seq_rm(llama_get_memory(context.get()), kSequence, reused, -1)) {
    llama_memory_clear(llama_get_memory(context.get()), /*data=*/true);
    reused = 0;
  }
  // Chunks match the batch capacity; e.g. 600 tokens starting at 0 decode as 256, 256 and 88.
  for (int position = reused; position < length; position += kBatchTokens) {
    decode_tokens(prompt.data() + position, std::min(length - position, kBatchTokens), position);
  }
  cached_tokens = prompt;
}

OracleAnswer TarotOracle::sample_answer(int prompt_length) {
  const SamplerOwner chain = make_engine_sampler(LLAMA_DEFAULT_SEED);

  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  OracleAnswer result;
  char piece[kPieceBytes];
  for (int generated = 0; generated < kMaxAnswerTokens; ++generated) {
    const llama_token token = llama_sampler_sample(chain.get(), context.get(), -1);
    if (llama_vocab_is_eog(vocab, token)) {
      result.complete = true;
      break;
    }
    const std::int32_t bytes = llama_token_to_piece(vocab, token, piece, kPieceBytes,
                                                    /*lstrip=*/0, /*special=*/false);
    if (bytes < 0) {
      throw std::runtime_error("Cannot decode the answer.");
    }
    result.text.append(piece, static_cast<std::size_t>(bytes));
    // Each kept token is decoded at the next position so the next sample has its output, and it
    // joins cached_tokens; an end-of-generation token is neither decoded nor cached.
    decode_tokens(&token, 1, prompt_length + generated);
    cached_tokens.push_back(token);
  }
  if (result.text.empty()) {
    throw std::runtime_error("The model returned an empty answer.");
  }
  return result;
}

void TarotOracle::decode_tokens(const llama_token* tokens, int count, llama_pos first_position) {
  llama_batch& entries = *batch;
  entries.n_tokens = count;
  for (int i = 0; i < count; ++i) {
    entries.token[i] = tokens[i];
    entries.pos[i] = first_position + i;
    entries.n_seq_id[i] = 1;
    entries.seq_id[i][0] = kSequence;
    // Output is requested only for the last entry, the one sampling reads.
    entries.logits[i] = i == count - 1 ? 1 : 0;
  }
  if (llama_decode(context.get(), entries) != 0) {
    throw std::runtime_error("Local inference failed.");
  }
}

}  // namespace oracle
