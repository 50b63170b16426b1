// The frame of a command-line tool built on the library.

#ifndef TOOLS_MODELKIT_LIBRARY_SESSION_H_
#define TOOLS_MODELKIT_LIBRARY_SESSION_H_

#include <functional>
#include <string>

namespace modelkit {

// Runs `work` between the library's back-end set-up and tear-down, with the
// library logging only its errors. Returns 0, or 1 after printing
// "<tool>: <what>" to standard error when `work` throws a std::exception.
int run_with_library(const std::string& tool, const std::function<void()>& work);

}  // namespace modelkit

#endif  // TOOLS_MODELKIT_LIBRARY_SESSION_H_
