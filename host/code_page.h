#ifndef HOST_CODE_PAGE_H_
#define HOST_CODE_PAGE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// Windows code page identifiers of the two encodings that the program meets.
inline constexpr std::uint32_t kCodePageCyrillic = 1251;  // the game's channel
inline constexpr std::uint32_t kCodePageUtf8 = 65001;     // everything inside

// Converts `text` (shorter than 2^31 bytes; any bytes, a zero byte included)
// from `source` to `target` code page through UTF-16 and returns the result:
// to_utf16 and then from_utf16, character for character, with nothing folded.
// Invalid input and characters the target cannot hold are replaced, never
// rejected; an input that converts to nothing gives "". Raises only
// std::bad_alloc.
std::string convert_code_page(std::string_view text, std::uint32_t source, std::uint32_t target);

// The two halves of convert_code_page, for a caller that works on the UTF-16
// text in between: `text` decoded from `code_page` (invalid input replaced; u""
// when it decodes to nothing), and `wide` encoded in `code_page` (what it
// cannot hold replaced; "" when it encodes to nothing).
std::u16string to_utf16(std::string_view text, std::uint32_t code_page);
std::string from_utf16(std::u16string_view wide, std::uint32_t code_page);

}  // namespace host

#endif  // HOST_CODE_PAGE_H_
