#ifndef TESTS_FUZZ_UTF8_REFERENCE_H_
#define TESTS_FUZZ_UTF8_REFERENCE_H_

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace fuzz {

// Decodes `text` as strict UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF, no cut sequence) into code points; nullopt when it is not.
// Written apart from the program's own decoder, so that each checks the other.
inline std::optional<std::vector<char32_t>> decode_strict_utf8(std::string_view text) {
  std::vector<char32_t> code_points;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1;
      value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1F;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0F;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      value = lead & 0x07;
      minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    if (text.size() - i < length) {
      return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return std::nullopt;
      }
      value = value << 6 | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return std::nullopt;
    }
    code_points.push_back(value);
    i += length;
  }
  return code_points;
}

}  // namespace fuzz

#endif  // TESTS_FUZZ_UTF8_REFERENCE_H_
