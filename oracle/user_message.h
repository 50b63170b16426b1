#ifndef ORACLE_USER_MESSAGE_H_
#define ORACLE_USER_MESSAGE_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "oracle/card_draw.h"

namespace oracle {

// Returns the user message of one request: "Question: ", `question` as given
// (the caller neutralises it), "\nCards chosen by the game (do not change):\n",
// then per card in order "<k>. <name> (upright)\n" or "... (reversed)\n".
// `card_names` holds the kCatalogueSize catalogue names; card_index(code)
// indexes it, and card_reversed(code) chooses between the two.
std::string build_user_message(std::string_view question, const std::array<CardDraw, 3>& cards,
                               const std::vector<std::string>& card_names);

}  // namespace oracle

#endif  // ORACLE_USER_MESSAGE_H_
