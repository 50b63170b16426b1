/*
 * Loads prompt data files whole and splits the card catalogue into names, turning an unopenable,
 * oversize or wrongly counted file into a fixed runtime_error message.
 */
#include "oracle/prompt_files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace oracle {

std::string read_prompt_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  // Some platforms open a folder as a stream that merely fails to read; it
  // is still no data file.
  std::error_code ignored;
  // The folder check reports errors through `ignored`, so a failed check counts as not a folder
  // instead of throwing.
  if (!file || std::filesystem::is_directory(path, ignored)) {
    throw std::runtime_error("Missing local prompt data.");
  }
  std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The size is checked only after the whole file has been read into memory.
  if (content.size() > kMaxPromptFileBytes) {
    throw std::runtime_error("Prompt data is too large.");
  }
  return content;
}

std::vector<std::string> parse_card_catalogue(const std::string& text) {
  std::vector<std::string> names;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A CRLF line loses only its CR; e.g. "A\r\n\r\nB" gives two names, and the middle line, empty
    // once its CR is gone, is skipped.
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!line.empty()) {
      names.emplace_back(line);
    }
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end + 1);
  }
  if (names.size() != kCatalogueSize) {
    throw std::runtime_error("Invalid tarot catalogue.");
  }
  return names;
}

}  // namespace oracle
