#ifndef ORACLE_CONVERSATION_TURNS_H_
#define ORACLE_CONVERSATION_TURNS_H_

#include <string>
#include <vector>

#include "oracle/chat_turn.h"

namespace oracle {

// Returns the turns of a request's prompt, in order: `system_prompt` as the
// system turn, the turns of `last_exchange` (none, or the user and assistant
// turns of the previous request), then `user_message` as the user turn.
std::vector<ChatTurn> prompt_turns(const std::string& system_prompt,
                                   const std::vector<ChatTurn>& last_exchange,
                                   const std::string& user_message);

// Returns the exchange that the conversation keeps after a request:
// `user_message` as the user turn, then `answer` as the assistant turn with
// its chat-template markers neutralised.
std::vector<ChatTurn> exchange_turns(std::string user_message, std::string answer);

}  // namespace oracle

#endif  // ORACLE_CONVERSATION_TURNS_H_
