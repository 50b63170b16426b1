#ifndef HOST_CHANNEL_TEXT_H_
#define HOST_CHANNEL_TEXT_H_

#include <string>
#include <string_view>

namespace host {

// The two crossings of text between the game's channel (code page 1251) and
// the program (UTF-8). Each raises only std::bad_alloc.

// Returns the UTF-8 text of a question that arrived as `channel_bytes` in code
// page 1251. Nothing is folded or blanked on the way in.
std::string question_text(std::string_view channel_bytes);

// Returns the bytes that a reply frame carries for `text` (UTF-8, any bytes):
// 1. the text is decoded to UTF-16, malformed sequences replaced;
// 2. the dashes U+2011, U+2013 and U+2014, the quotation marks U+201C, U+201D,
//    U+00AB, U+00BB, U+2018 and U+2019 and the no-break space U+00A0 are
//    folded to their ASCII forms, so that the game receives these marks as
//    ASCII even where code page 1251 holds them;
// 3. it is encoded in code page 1251, where every character is one byte;
// 4. it is cut to its first kMaxReplyText bytes, so between two characters;
// 5. every byte below 0x20 other than line feed becomes a space.
std::string reply_text(std::string_view text);

}  // namespace host

#endif  // HOST_CHANNEL_TEXT_H_
