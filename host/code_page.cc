/*
 * Converts text between code pages by way of UTF-16, using the platform's conversion calls twice:
 * once with no buffer to learn the length, then again to fill a buffer of exactly that length. A
 * size query that gives zero or less yields an empty string.
 */
#include "host/code_page.h"

#include "host/platform.h"

namespace host {

std::u16string to_utf16(std::string_view text, std::uint32_t code_page) {
  const int input_length = static_cast<int>(text.size());
  const int wide_length = multi_byte_to_wide(code_page, text.data(), input_length, nullptr, 0);
  // Empty output here also covers a failed conversion, so callers cannot tell failure from empty
  // input.
  if (wide_length <= 0) {
    return std::u16string();
  }
  std::u16string wide(static_cast<std::size_t>(wide_length), u'\0');
  multi_byte_to_wide(code_page, text.data(), input_length, wide.data(), wide_length);
  return wide;
}

std::string from_utf16(std::u16string_view wide, std::uint32_t code_page) {
  if (wide.empty()) {
    return std::string();
  }
  const int wide_length = static_cast<int>(wide.size());
  const int output_length = wide_to_multi_byte(code_page, wide.data(), wide_length, nullptr, 0);
  if (output_length <= 0) {
    return std::string();
  }
  std::string output(static_cast<std::size_t>(output_length), '\0');
  wide_to_multi_byte(code_page, wide.data(), wide_length, output.data(), output_length);
  return output;
}

std::string convert_code_page(std::string_view text, std::uint32_t source, std::uint32_t target) {
  // If decoding fails, from_utf16 receives empty text and returns empty without calling the
  // platform.
  return from_utf16(to_utf16(text, source), target);
}

}  // namespace host
