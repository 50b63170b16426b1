#ifndef HOST_REPLY_H_
#define HOST_REPLY_H_

#include <cstdint>
#include <string_view>

namespace host {

// The status word of a reply frame.
enum class ReplyStatus : std::uint32_t {
  Ready = 0,      // the engine stands; requests are read from now on (no text)
  Complete = 1,   // an answer that the model ended itself
  Error = 2,      // a failure; the text is its message
  Truncated = 3,  // an answer stopped at the generated-token limit
};

// "FCR1" read as a little-endian 32-bit value.
inline constexpr std::uint32_t kReplyMagic = 0x31524346;

// The most text bytes (code page 1251) that one reply carries.
inline constexpr std::uint32_t kMaxReplyText = 8192;

// The 12 bytes that open every reply frame on standard output, little-endian,
// followed by exactly `text_length` bytes of text.
struct OracleReplyHeader {
  std::uint32_t magic = kReplyMagic;
  std::uint32_t status = 0;
  std::uint32_t text_length = 0;
};
static_assert(sizeof(OracleReplyHeader) == 12);

// Sends one reply frame to standard output: `status` and reply_text(`text`)
// (channel_text.h), the text given in UTF-8. The cut to kMaxReplyText bytes
// never changes the status. Returns true when the header and the whole text
// were written; false otherwise, possibly after part of the frame. Raises
// only std::bad_alloc, and then before any write.
bool write_reply(ReplyStatus status, std::string_view text);

}  // namespace host

#endif  // HOST_REPLY_H_
