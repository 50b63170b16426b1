#ifndef ORACLE_PROMPT_FILES_H_
#define ORACLE_PROMPT_FILES_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "oracle/card_draw.h"

namespace oracle {

// The most bytes a prompt data file may hold.
inline constexpr std::size_t kMaxPromptFileBytes = 32768;

// Returns the whole content of the file at `path`, read in binary mode.
// Raises std::runtime_error "Missing local prompt data." when the file cannot
// be opened for reading (or is a folder), and "Prompt data is too large." when
// it holds more than kMaxPromptFileBytes bytes. A read error after a
// successful open ends the content there and is not reported.
std::string read_prompt_file(const std::filesystem::path& path);

// Splits the text of the card catalogue into its names: one per line, lines
// separated by LF; one CR at the end of a line is dropped, and lines left
// empty are skipped. Every other byte belongs to the name.
// Raises std::runtime_error "Invalid tarot catalogue." unless exactly
// kCatalogueSize names result.
std::vector<std::string> parse_card_catalogue(const std::string& text);

}  // namespace oracle

#endif  // ORACLE_PROMPT_FILES_H_
