#ifndef ORACLE_UTF8_PATH_H_
#define ORACLE_UTF8_PATH_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace oracle {

// The Windows error code for text that has no form in the target encoding
// (ERROR_NO_UNICODE_TRANSLATION).
inline constexpr int kNoUnicodeTranslation = 1113;

// Returns `text` (UTF-16) in UTF-8. Strict: an unpaired surrogate raises
// std::system_error with kNoUnicodeTranslation in std::system_category(),
// whose message is the platform's text for that code; nothing is replaced.
std::string utf16_to_utf8_strict(std::u16string_view text);

// Returns `path` as UTF-8, the form in which llama.cpp takes file names.
// On Windows the native UTF-16 is converted by utf16_to_utf8_strict (and
// raises as it does); elsewhere the native bytes are returned unchanged.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace oracle

#endif  // ORACLE_UTF8_PATH_H_
