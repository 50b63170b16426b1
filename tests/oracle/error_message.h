#ifndef TESTS_ORACLE_ERROR_MESSAGE_H_
#define TESTS_ORACLE_ERROR_MESSAGE_H_

#include <stdexcept>
#include <string>

namespace oracle {

// Runs `action` and returns the message of the std::runtime_error it raises,
// or "(no error)".
template <typename Action>
std::string error_message(const Action& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

}  // namespace oracle

#endif  // TESTS_ORACLE_ERROR_MESSAGE_H_
