// Text through a model's tokenizer and chat template, for the tools: the
// steps the engine takes, without its limits, raising on every failure.

#ifndef TOOLS_MODELKIT_MODEL_TEXT_H_
#define TOOLS_MODELKIT_MODEL_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

#include <llama.h>

#include "oracle/chat_turn.h"
#include "oracle/llama_handles.h"

namespace modelkit {

// Loads the tokenizer (and nothing else) of the model file at `path`. Raises
// std::runtime_error when the library cannot load it.
oracle::ModelOwner load_vocabulary(const std::string& path);

// Returns the tokens of `text`; `add_special` adds the vocabulary's opening
// and closing tokens, `parse_special` reads special-token texts as those
// tokens. Raises std::runtime_error when the tokenizer fails.
std::vector<llama_token> tokenize(const llama_vocab* vocab, std::string_view text, bool add_special,
                                  bool parse_special);

// Returns the text of `token` as the engine renders it (special tokens as no
// text, nothing stripped), however long it is. Raises std::runtime_error when
// the library cannot render it.
std::string token_piece(const llama_vocab* vocab, llama_token token);

// Returns `turns` laid out by `chat_template`, ending with the opening of an
// assistant turn, however long. Raises std::runtime_error when the template
// cannot be applied.
std::string format_chat(const char* chat_template, const std::vector<oracle::ChatTurn>& turns);

// The same with `model`'s own chat template. Raises std::runtime_error when
// the model carries none.
std::string format_chat(const llama_model& model, const std::vector<oracle::ChatTurn>& turns);

}  // namespace modelkit

#endif  // TOOLS_MODELKIT_MODEL_TEXT_H_
