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
// from `source` to `target` code page through UTF-16 and returns the result.
// When `target` is 1251, the dashes U+2011, U+2013 and U+2014, the quotation
// marks U+201C, U+201D, U+00AB, U+00BB, U+2018 and U+2019 and the no-break
// space U+00A0 are first folded to their ASCII forms. Invalid input and
// characters the target cannot hold are replaced, never rejected; an input
// that converts to nothing gives "". Raises only std::bad_alloc.
std::string convert_code_page(std::string_view text, std::uint32_t source, std::uint32_t target);

}  // namespace host

#endif  // HOST_CODE_PAGE_H_
