// question_text, the question's way in from code page 1251 to UTF-8: any
// bytes give valid UTF-8 with one character per byte, ASCII unchanged, one
// character for each byte value and a different one for each; converting
// back with convert_code_page gives the bytes again; and sent back in a reply
// they come back but for the folded marks and the blanked control bytes.

#include <array>
#include <cstddef>
#include <cstdint>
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string utf8 = host::question_text(input);
  FUZZ_CHECK(utf8.size() <= 3 * size);

  const std::optional<std::vector<char32_t>> characters = fuzz::decode_strict_utf8(utf8);
  FUZZ_CHECK(characters.has_value());
  FUZZ_CHECK(characters->size() == size);
  std::array<char32_t, 256> seen{};
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char byte = data[i];
    const char32_t character = (*characters)[i];
    FUZZ_CHECK(byte < 0x80 ? character == byte : character >= 0x80 && character != 0xFFFD);
    FUZZ_CHECK(seen[byte] == 0 || seen[byte] == character);
    seen[byte] = character;
  }
  for (std::size_t a = 0x80; a < seen.size(); ++a) {
    for (std::size_t b = a + 1; b < seen.size(); ++b) {
      FUZZ_CHECK(seen[a] == 0 || seen[a] != seen[b]);
    }
  }

  FUZZ_CHECK(host::convert_code_page(utf8, host::kCodePageUtf8, host::kCodePageCyrillic) == input);
  std::string expected(input.substr(0, host::kMaxReplyText));
  for (char& byte : expected) {
    byte = static_cast<char>(fuzz::reply_byte(static_cast<unsigned char>(byte)));
  }
  FUZZ_CHECK(host::reply_text(utf8) == expected);
  return 0;
}
