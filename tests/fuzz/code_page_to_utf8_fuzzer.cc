// convert_code_page from code page 1251 to UTF-8, the question's way in: any
// bytes give valid UTF-8 with one character per byte, ASCII unchanged, one
// character for each byte value and a different one for each; and converting
// back gives the bytes again, except those that the reply direction folds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/code_page.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/utf8_reference.h"

namespace {

// The 1251 bytes whose characters the reply direction folds to ASCII.
unsigned char folded(unsigned char byte) {
  switch (byte) {
    case 0x91:
    case 0x92:
      return 0x27;
    case 0x93:
    case 0x94:
    case 0xAB:
    case 0xBB:
      return 0x22;
    case 0x96:
    case 0x97:
      return 0x2D;
    case 0xA0:
      return 0x20;
    default:
      return byte;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string utf8 =
      host::convert_code_page(input, host::kCodePageCyrillic, host::kCodePageUtf8);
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

  std::string expected(input);
  for (char& byte : expected) {
    byte = static_cast<char>(folded(static_cast<unsigned char>(byte)));
  }
  FUZZ_CHECK(host::convert_code_page(utf8, host::kCodePageUtf8, host::kCodePageCyrillic) ==
             expected);
  return 0;
}
