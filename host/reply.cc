/*
 * Sends one reply frame: the 12-byte header carrying the converted text's length, then the text. A
 * failed header write sends no text.
 */
#include "host/reply.h"

#include <bit>
#include <string>

#include "host/channel_text.h"
#include "host/stream_io.h"

namespace host {

static_assert(std::endian::native == std::endian::little,
              "reply headers are written as they lie in memory");

bool write_reply(ReplyStatus status, std::string_view text) {
  const std::string bytes = reply_text(text);

  OracleReplyHeader header;
  header.status = static_cast<std::uint32_t>(status);
  header.text_length = static_cast<std::uint32_t>(bytes.size());
  if (!write_all(&header, sizeof(header))) {
    return false;
  }
  // reply_text cuts the text to kMaxReplyText bytes, so the int32 cast cannot overflow.
  return write_all(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

}  // namespace host
