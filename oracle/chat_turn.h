#ifndef ORACLE_CHAT_TURN_H_
#define ORACLE_CHAT_TURN_H_

#include <string>

namespace oracle {

// One turn of a conversation, held by value.
struct ChatTurn {
  std::string role;     // "system", "user" or "assistant"
  std::string content;  // UTF-8 text

  friend bool operator==(const ChatTurn&, const ChatTurn&) = default;
};

}  // namespace oracle

#endif  // ORACLE_CHAT_TURN_H_
