// write_reply over any status and any text: standard output, a pipe here,
// receives exactly one well-formed frame whose text is reply_text of the text
// (code page 1251, at most 8192 bytes, no control byte but LF).
// The first input byte picks the status; the rest is the text.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "host/channel_text.h"
#include "host/reply.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

int output_pipe = -1;  // the far end of the pipe that standard output writes to

// Everything written to standard output since the last call.
std::string take_output() {
  std::string bytes;
  char chunk[16384];
  ssize_t count;
  while ((count = read(output_pipe, chunk, sizeof(chunk))) > 0) {
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  int ends[2];
  FUZZ_CHECK(pipe2(ends, O_CLOEXEC) == 0);
  // Room for a whole frame, so that a write never waits for the reader.
  FUZZ_CHECK(fcntl(ends[1], F_SETPIPE_SZ, 1 << 16) >= 12 + 8192);
  FUZZ_CHECK(fcntl(ends[0], F_SETFL, O_NONBLOCK) == 0);
  FUZZ_CHECK(dup2(ends[1], STDOUT_FILENO) == STDOUT_FILENO);
  close(ends[1]);
  output_pipe = ends[0];
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::uint32_t status = data[0] % 4;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  FUZZ_CHECK(host::write_reply(static_cast<host::ReplyStatus>(status), text));
  const std::string frame = take_output();

  FUZZ_CHECK(frame.size() >= sizeof(host::OracleReplyHeader));
  host::OracleReplyHeader header;
  std::memcpy(&header, frame.data(), sizeof(header));
  FUZZ_CHECK(frame.compare(0, 4, "FCR1") == 0);
  FUZZ_CHECK(header.status == status);
  FUZZ_CHECK(header.text_length <= host::kMaxReplyText);
  FUZZ_CHECK(frame.size() == sizeof(header) + header.text_length);

  for (std::size_t i = 0; i < header.text_length; ++i) {
    const auto sent = static_cast<unsigned char>(frame[sizeof(header) + i]);
    FUZZ_CHECK(sent >= 0x20 || sent == '\n');
  }
  FUZZ_CHECK(frame.compare(sizeof(header), std::string::npos, host::reply_text(text)) == 0);
  return 0;
}
