// read_request over any input: standard input, served here from the fuzzed
// bytes in place of the platform layer, is a stream of request frames read one
// after another until one is refused or the stream runs out. Each result is
// checked against the frame rules read straight from the bytes, the request
// against the frame's byte order, and the reader's position against the frame:
// nothing beyond it is read, and no question byte after a refused header.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/platform.h"
#include "host/request.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::size_t kHeaderSize = sizeof(host::OracleRequestHeader);

// The fuzzed bytes that standard input serves, and how many it has served.
const std::uint8_t* input = nullptr;
std::size_t input_size = 0;
std::size_t served = 0;

std::uint32_t little_endian_at(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

bool header_follows_rules(const std::uint8_t* bytes) {
  if (std::memcmp(bytes, "FCQ1", 4) != 0) {
    return false;
  }
  const std::uint32_t length = little_endian_at(bytes + 4);
  if (length < 1 || length > 768) {
    return false;
  }
  std::uint32_t cards[3];
  for (int i = 0; i < 3; ++i) {
    cards[i] = little_endian_at(bytes + 8 + 4 * i);
    if (cards[i] > 43) {
      return false;
    }
  }
  return cards[0] % 22 != cards[1] % 22 && cards[0] % 22 != cards[2] % 22 &&
         cards[1] % 22 != cards[2] % 22;
}

}  // namespace

namespace host {

bool read_stdin(void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  const std::size_t taken = std::min<std::size_t>(count, input_size - served);
  std::memcpy(buffer, input + served, taken);
  served += taken;
  *transferred = static_cast<std::uint32_t>(taken);
  return true;
}

bool write_stdout(const void* /*buffer*/, std::uint32_t /*count*/, std::uint32_t* transferred) {
  *transferred = 0;
  return false;
}

}  // namespace host

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input = data;
  input_size = size;
  served = 0;
  std::size_t at = 0;  // where the next frame starts
  for (;;) {
    host::OracleRequest request;
    const host::RequestStatus status = host::read_request(&request);
    if (size - at < kHeaderSize) {
      FUZZ_CHECK(status == host::RequestStatus::ChannelClosed);
      FUZZ_CHECK(served == size);
      return 0;
    }
    const std::uint8_t* frame = data + at;
    if (!header_follows_rules(frame)) {
      FUZZ_CHECK(status == host::RequestStatus::Malformed);
      FUZZ_CHECK(served == at + kHeaderSize);
      return 0;
    }
    const std::uint32_t length = little_endian_at(frame + 4);
    at += kHeaderSize;
    if (size - at < length) {
      FUZZ_CHECK(status == host::RequestStatus::ChannelClosed);
      FUZZ_CHECK(served == size);
      return 0;
    }
    const std::string_view question(reinterpret_cast<const char*>(data + at), length);
    at += length;
    FUZZ_CHECK(served == at);
    if (question.find('\0') != std::string_view::npos) {
      FUZZ_CHECK(status == host::RequestStatus::Malformed);
      return 0;
    }
    FUZZ_CHECK(status == host::RequestStatus::Valid);
    FUZZ_CHECK(request.question == question);
    for (std::size_t i = 0; i < request.cards.size(); ++i) {
      FUZZ_CHECK(request.cards[i] == little_endian_at(frame + 8 + 4 * i));
    }
  }
}
