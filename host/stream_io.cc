/*
 * Moves exact byte counts between a buffer and the standard streams, repeating the platform's
 * single read or write call until the count is used up.
 */
#include "host/stream_io.h"

#include "host/platform.h"

namespace host {

bool read_exact(void* buffer, std::int32_t count) {
  auto* position = static_cast<unsigned char*>(buffer);
  // A negative count becomes 0, so nothing is read and true is returned.
  auto remaining = static_cast<std::uint32_t>(count > 0 ? count : 0);
  while (remaining != 0) {
    std::uint32_t transferred = 0;
    // A read of zero bytes counts as end of input; accepting it would leave remaining unchanged
    // and loop forever.
    if (!read_stdin(position, remaining, &transferred) || transferred == 0) {
      return false;
    }
    position += transferred;
    remaining -= transferred;
  }
  return true;
}

bool write_all(const void* buffer, std::int32_t count) {
  const auto* position = static_cast<const unsigned char*>(buffer);
  auto remaining = static_cast<std::uint32_t>(count > 0 ? count : 0);
  while (remaining != 0) {
    std::uint32_t transferred = 0;
    if (!write_stdout(position, remaining, &transferred) || transferred == 0) {
      return false;
    }
    position += transferred;
    remaining -= transferred;
  }
  return true;
}

}  // namespace host
