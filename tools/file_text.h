// Whole files read as text, for the tools.

#ifndef TOOLS_FILE_TEXT_H_
#define TOOLS_FILE_TEXT_H_

#include <string>

namespace fixture {

// Returns the whole content of the file at `path`, read in binary mode.
// Raises std::runtime_error "cannot read <path>" when it cannot be opened.
std::string read_file(const std::string& path);

}  // namespace fixture

#endif  // TOOLS_FILE_TEXT_H_
