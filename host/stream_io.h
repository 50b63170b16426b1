#ifndef HOST_STREAM_IO_H_
#define HOST_STREAM_IO_H_

#include <cstdint>

namespace host {

// Fills `buffer` with exactly the next `count` bytes (0 or more) of standard
// input, asking again after each short read and never reading beyond them.
// Returns true when all arrived; false when a read failed or the input ended
// first (what did arrive is left in `buffer`). A count of 0 reads nothing.
bool read_exact(void* buffer, std::int32_t count);

// Writes the `count` bytes (0 or more) of `buffer` to standard output,
// writing the rest again after each short write. Returns true when all were
// written; false at the first write that fails or takes nothing. A count of 0
// writes nothing.
bool write_all(const void* buffer, std::int32_t count);

}  // namespace host

#endif  // HOST_STREAM_IO_H_
