/*
 * Builds the embedding and output matrix rows for a fixed next-token table. add_transition gives
 * each new state the next free signed axis and adds that axis into its successor's output row, so
 * output rows build up across calls. verify and the row getters read this shared state, so all
 * transitions should be added before them. Callers pass buffers of embedding_length floats.
 */
#include "tools/modelkit/token_state_machine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace modelkit {

TokenStateMachine::TokenStateMachine(std::int64_t embedding_length)
    : embedding_length_(embedding_length) {}

void TokenStateMachine::add_transition(llama_token from, llama_token next) {
  if (next_.count(from) != 0) {
    throw std::invalid_argument("token " + std::to_string(from) + " already has a successor");
  }
  const auto index = static_cast<std::int64_t>(states_.size());
  if (index >= 2 * embedding_length_) {
    throw std::invalid_argument("more than " + std::to_string(2 * embedding_length_) +
                                " states do not fit an embedding of " +
                                std::to_string(embedding_length_));
  }
  // Indices below embedding_length take axis index with sign +1, and later ones reuse the axes
  // with sign -1; with length 64, index 70 gets axis 6 and sign -1.
  const Direction direction{index % embedding_length_, index < embedding_length_ ? 1.0F : -1.0F};
  states_.emplace(from, direction);
  next_.emplace(from, next);
  // operator[] creates an empty row for a successor seen for the first time; resize zero-fills it
  // and leaves an existing row unchanged.
  auto& row = output_rows_[next];
  row.resize(static_cast<std::size_t>(embedding_length_), 0.0F);
  row[static_cast<std::size_t>(direction.axis)] += kLogitScale * direction.sign;
}

void TokenStateMachine::verify() const {
  const float norm = std::sqrt(static_cast<float>(embedding_length_));
  const float full = kLogitScale * norm;
  for (const auto& [state, direction] : states_) {
    for (const auto& [token, row] : output_rows_) {
      // The normed embedding is sign*norm on a single axis, so its dot product with the row
      // reduces to this product.
      const float logit = row[static_cast<std::size_t>(direction.axis)] * direction.sign * norm;
      const bool wanted = token == next_.at(state);
      // A token whose row holds a state's axis with the opposite sign gets a negative logit, which
      // passes.
      if (wanted ? std::abs(logit - full) > 1e-3F * full : logit > 0.0F) {
        throw std::logic_error("state " + std::to_string(state) + " gives token " +
                               std::to_string(token) + " the logit " + std::to_string(logit));
      }
    }
  }
}

void TokenStateMachine::embedding_row(std::int64_t token, float* values) const {
  std::fill_n(values, embedding_length_, 0.0F);
  const auto it = states_.find(static_cast<llama_token>(token));
  if (it != states_.end()) {
    values[it->second.axis] = it->second.sign;
  }
}

void TokenStateMachine::output_row(std::int64_t token, float* values) const {
  const auto it = output_rows_.find(static_cast<llama_token>(token));
  if (it == output_rows_.end()) {
    std::fill_n(values, embedding_length_, 0.0F);
  } else {
    std::copy(it->second.begin(), it->second.end(), values);
  }
}

}  // namespace modelkit
