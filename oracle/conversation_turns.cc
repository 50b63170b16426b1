/*
 * Assembles the turn lists around one request: the prompt sent to the model, and the two-turn
 * exchange kept for the next prompt.
 */
#include "oracle/conversation_turns.h"

#include <utility>

#include "oracle/neutralize_markers.h"

namespace oracle {

std::vector<ChatTurn> prompt_turns(const std::string& system_prompt,
                                   const std::vector<ChatTurn>& last_exchange,
                                   const std::string& user_message) {
  std::vector<ChatTurn> turns;
  // Room for the system turn, the previous exchange and the new user turn.
  turns.reserve(last_exchange.size() + 2);
  turns.push_back({"system", system_prompt});
  turns.insert(turns.end(), last_exchange.begin(), last_exchange.end());
  turns.push_back({"user", user_message});
  return turns;
}

std::vector<ChatTurn> exchange_turns(std::string user_message, std::string answer) {
  std::vector<ChatTurn> exchange;
  exchange.reserve(2);
  exchange.push_back({"user", std::move(user_message)});
  // Only the answer is neutralised here; the user message is stored as it comes.
  exchange.push_back({"assistant", neutralize_markers(std::move(answer))});
  return exchange;
}

}  // namespace oracle
