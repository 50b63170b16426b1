// convert_code_page from UTF-8 to code page 1251, every reply's way out. For
// any bytes: no output byte of a folded character, 0x98 only where the input
// held U+0098, and never more bytes than came in. For valid UTF-8 the output
// is exact: ASCII as it is, the ten folded characters as ASCII, every other
// character of the code page as its byte (the table is read back from the
// other direction), anything else one '?' per UTF-16 code unit.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/code_page.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/utf8_reference.h"

namespace {

const std::map<char32_t, char> kFoldings = {
    {0x2011, '-'}, {0x2013, '-'}, {0x2014, '-'},  {0x201C, '"'},  {0x201D, '"'},
    {0x00AB, '"'}, {0x00BB, '"'}, {0x2018, '\''}, {0x2019, '\''}, {0x00A0, ' '},
};

constexpr std::string_view kFoldedBytes = "\x91\x92\x93\x94\x96\x97\xAB\xBB\xA0";

// Each upper-half character of code page 1251 and its byte.
const std::map<char32_t, char>& cyrillic_table() {
  static const std::map<char32_t, char> table = [] {
    std::map<char32_t, char> built;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      const std::string one(1, static_cast<char>(byte));
      const std::optional<std::vector<char32_t>> decoded = fuzz::decode_strict_utf8(
          host::convert_code_page(one, host::kCodePageCyrillic, host::kCodePageUtf8));
      FUZZ_CHECK(decoded && decoded->size() == 1);
      built.emplace(decoded->front(), one[0]);
    }
    FUZZ_CHECK(built.size() == 128);
    return built;
  }();
  return table;
}

std::string expected_cyrillic(const std::vector<char32_t>& characters) {
  std::string bytes;
  for (const char32_t character : characters) {
    if (character < 0x80) {
      bytes += static_cast<char>(character);
    } else if (const auto fold = kFoldings.find(character); fold != kFoldings.end()) {
      bytes += fold->second;
    } else if (const auto entry = cyrillic_table().find(character);
               entry != cyrillic_table().end()) {
      bytes += entry->second;
    } else {
      bytes += character >= 0x10000 ? "??" : "?";
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string output =
      host::convert_code_page(input, host::kCodePageUtf8, host::kCodePageCyrillic);
  FUZZ_CHECK(output.size() <= size);
  FUZZ_CHECK(output.find_first_of(kFoldedBytes) == std::string::npos);
  if (output.find('\x98') != std::string::npos) {
    FUZZ_CHECK(input.find("\xC2\x98") != std::string_view::npos);
  }
  if (const std::optional<std::vector<char32_t>> characters = fuzz::decode_strict_utf8(input)) {
    FUZZ_CHECK(output == expected_cyrillic(*characters));
  }
  return 0;
}
