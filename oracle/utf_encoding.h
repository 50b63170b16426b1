#ifndef ORACLE_UTF_ENCODING_H_
#define ORACLE_UTF_ENCODING_H_

// The Unicode encoding forms as the program meets them: UTF-16 code units,
// surrogates among them, and the bytes of UTF-8.

namespace oracle {

constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Returns the code point of the surrogate pair `high`, `low`.
constexpr char32_t combine_surrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Passes the UTF-8 bytes of `code_point` (at most U+10FFFF), in order, to
// `put(char)`: one to four calls.
template <typename Put>
void encode_utf8(char32_t code_point, Put&& put) {
  if (code_point < 0x80) {
    put(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    put(static_cast<char>(0xC0 | (code_point >> 6)));
    put(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    put(static_cast<char>(0xE0 | (code_point >> 12)));
    put(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    put(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    put(static_cast<char>(0xF0 | (code_point >> 18)));
    put(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    put(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    put(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace oracle

#endif  // ORACLE_UTF_ENCODING_H_
