// Whole files read as text, for the tools.

#ifndef TOOLS_MODELKIT_FILE_TEXT_H_
#define TOOLS_MODELKIT_FILE_TEXT_H_

#include <string>

namespace modelkit {

// Returns the whole content of the file at `path`, read in binary mode.
// Raises std::runtime_error "cannot read <path>" when it cannot be opened.
std::string read_file(const std::string& path);

}  // namespace modelkit

#endif  // TOOLS_MODELKIT_FILE_TEXT_H_
