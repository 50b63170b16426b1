// parse_card_catalogue over any file content: it either gives the 22
// non-empty lines of the text, each less one final CR, or raises "Invalid
// tarot catalogue." when the text has another number of them; nothing else.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "oracle/prompt_files.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::vector<std::string> non_empty_lines(std::string_view text) {
  std::vector<std::string> lines(1);
  for (const char byte : text) {
    if (byte == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += byte;
    }
  }
  std::vector<std::string> kept;
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty()) {
      kept.push_back(line);
    }
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = non_empty_lines(text);
  try {
    const std::vector<std::string> names = oracle::parse_card_catalogue(text);
    FUZZ_CHECK(names.size() == oracle::kCatalogueSize);
    FUZZ_CHECK(names == lines);
  } catch (const std::runtime_error& error) {
    FUZZ_CHECK(std::string_view(error.what()) == "Invalid tarot catalogue.");
    FUZZ_CHECK(lines.size() != oracle::kCatalogueSize);
  }
  return 0;
}
