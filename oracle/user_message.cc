/*
 * Formats the user turn: the question, then one numbered line per card with its catalogue name and
 * orientation.
 */
#include "oracle/user_message.h"

namespace oracle {

std::string build_user_message(std::string_view question, const std::array<CardDraw, 3>& cards,
                               const std::vector<std::string>& card_names) {
  std::string message = "Question: ";
  message += question;
  message += "\nCards chosen by the game (do not change):\n";
  char number = '1';
  for (const CardDraw code : cards) {
    message += number++;
    message += ". ";
    // E.g. code 25 gives card_names[3] followed by " (reversed)".
    message += card_names[card_index(code)];
    message += card_reversed(code) ? " (reversed)\n" : " (upright)\n";
  }
  return message;
}

}  // namespace oracle
