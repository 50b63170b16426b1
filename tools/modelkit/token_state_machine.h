// A next-token table that a model with a pass-through residual stream
// realises exactly. When attention and feed-forward add nothing, the final
// norm sees only the current token's embedding, so the logits depend on the
// current token alone, whatever came before it.
//
// Each state (a token that has a successor) gets a signed one-hot embedding,
// so there are at most twice embedding_length states. A token's output row is
// kLogitScale times the sum of the embeddings of the states that lead to it.
// After the RMS norm a state's embedding has length sqrt(embedding_length),
// so its successor's logit is kLogitScale * sqrt(embedding_length) (128 for
// 64) and every other token's is 0 or less: any sampler picks the successor.

#ifndef TOOLS_MODELKIT_TOKEN_STATE_MACHINE_H_
#define TOOLS_MODELKIT_TOKEN_STATE_MACHINE_H_

#include <cstdint>
#include <map>
#include <vector>

#include <llama.h>

namespace modelkit {

class TokenStateMachine {
 public:
  static constexpr float kLogitScale = 16.0F;

  explicit TokenStateMachine(std::int64_t embedding_length);

  // Makes `next` follow `from`. Raises std::invalid_argument when `from`
  // already has a successor or when there is no room for another state.
  void add_transition(llama_token from, llama_token next);

  // Raises std::logic_error unless every state's successor gets the full
  // logit and every other token a logit of 0 or less.
  void verify() const;

  // The embedding_length values of `token`'s row in the embedding matrix and
  // in the output matrix; zeros for a token that the table does not use.
  void embedding_row(std::int64_t token, float* values) const;
  void output_row(std::int64_t token, float* values) const;

 private:
  struct Direction {
    std::int64_t axis;
    float sign;
  };

  std::int64_t embedding_length_;
  std::map<llama_token, Direction> states_;
  std::map<llama_token, llama_token> next_;
  std::map<llama_token, std::vector<float>> output_rows_;
};

}  // namespace modelkit

#endif  // TOOLS_MODELKIT_TOKEN_STATE_MACHINE_H_
