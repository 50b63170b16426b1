// The way out of every reply: convert_code_page from UTF-8 to code page 1251,
// and reply_text around it. For any bytes: the conversion gives no more bytes
// than came in and 0x98 only where the input held U+0098; reply_text gives
// byte for byte the conversion's output, cut to 8192 bytes, with the folded
// marks as ASCII and control bytes but LF as spaces. For valid UTF-8 both are
// exact: ASCII as it is, every other character of the code page as its byte
// (the table is read back from the other direction), anything else one '?'
// per UTF-16 code unit; in a reply, the ten folded characters as ASCII.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/channel_text.h"
#include "host/code_page.h"
#include "host/reply.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/reply_reference.h"
#include "tests/fuzz/utf8_reference.h"

namespace {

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

std::string expected_cyrillic(const std::vector<char32_t>& characters, bool folded) {
  std::string bytes;
  for (const char32_t character : characters) {
    const auto fold = fuzz::reply_foldings().find(character);
    if (character < 0x80) {
      bytes += static_cast<char>(character);
    } else if (folded && fold != fuzz::reply_foldings().end()) {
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
  if (output.find('\x98') != std::string::npos) {
    FUZZ_CHECK(input.find("\xC2\x98") != std::string_view::npos);
  }

  const std::string reply = host::reply_text(input);
  FUZZ_CHECK(reply.size() == std::min<std::size_t>(output.size(), host::kMaxReplyText));
  for (std::size_t i = 0; i < reply.size(); ++i) {
    const auto sent = static_cast<unsigned char>(reply[i]);
    const auto plain = static_cast<unsigned char>(output[i]);
    // U+2011, which code page 1251 lacks, converts to '?' but folds to '-'.
    FUZZ_CHECK(sent == fuzz::reply_byte(plain) || (plain == '?' && sent == '-'));
  }

  if (const std::optional<std::vector<char32_t>> characters = fuzz::decode_strict_utf8(input)) {
    FUZZ_CHECK(output == expected_cyrillic(*characters, false));
    std::string expected = expected_cyrillic(*characters, true).substr(0, host::kMaxReplyText);
    for (char& byte : expected) {
      byte = static_cast<char>(fuzz::reply_byte(static_cast<unsigned char>(byte)));
    }
    FUZZ_CHECK(reply == expected);
  }
  return 0;
}
