/*
 * Gives UTF-8 for UTF-16 text and for file system paths. The strict converter throws
 * std::system_error with kNoUnicodeTranslation for any unpaired surrogate, and path_to_utf8 sends
 * wide native paths through it.
 */
#include "oracle/utf8_path.h"

#include <system_error>
#include <type_traits>

#include "oracle/utf_encoding.h"

namespace oracle {

namespace {

[[noreturn]] void raise_no_translation() {
  throw std::system_error(std::error_code(kNoUnicodeTranslation, std::system_category()));
}

void append_utf8(std::string& out, char32_t code) {
  encode_utf8(code, [&out](char byte) { out += byte; });
}

// Paths whose native form is bytes pass unchanged; wide ones are UTF-16.
template <typename Char>
std::string native_to_utf8(const std::basic_string<Char>& native) {
  if constexpr (std::is_same_v<Char, char>) {
    return native;
  } else {
    return utf16_to_utf8_strict(std::u16string(native.begin(), native.end()));
  }
}

}  // namespace

std::string utf16_to_utf8_strict(std::u16string_view text) {
  std::string out;
  // Each UTF-16 unit yields at most three bytes, and a two-unit pair yields four, so this bounds
  // the output.
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    // A low surrogate reached here has no high one before it.
    if (is_low_surrogate(unit)) {
      raise_no_translation();
    }
    if (!is_high_surrogate(unit)) {
      append_utf8(out, unit);
      continue;
    }
    if (i + 1 == text.size() || !is_low_surrogate(text[i + 1])) {
      raise_no_translation();
    }
    // For example, D83D DE00 combines to U+1F600, four UTF-8 bytes.
    const char32_t low = text[++i];
    append_utf8(out, combine_surrogates(unit, low));
  }
  return out;
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return native_to_utf8(path.native());
}

}  // namespace oracle
