// Request frames as the loop meets them on standard input: the input is a
// stream of frames, each header judged by request_header_valid and each
// question by question_valid, until one is refused or the stream runs out.
// Both verdicts are checked against the frame rules read straight from the
// bytes, and the header's memory layout against the frame's byte order.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/request.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHeaderSize = sizeof(host::OracleRequestHeader);
  std::size_t at = 0;
  while (size - at >= kHeaderSize) {
    host::OracleRequestHeader header;
    std::memcpy(&header, data + at, kHeaderSize);
    FUZZ_CHECK(header.question_length == little_endian_at(data + at + 4));
    for (std::size_t i = 0; i < header.cards.size(); ++i) {
      FUZZ_CHECK(header.cards[i] == little_endian_at(data + at + 8 + 4 * i));
    }
    const bool valid = host::request_header_valid(header);
    FUZZ_CHECK(valid == header_follows_rules(data + at));
    if (!valid) {
      return 0;
    }
    at += kHeaderSize;
    if (size - at < header.question_length) {
      return 0;
    }
    const std::string_view question(reinterpret_cast<const char*>(data + at),
                                    header.question_length);
    const bool has_zero = std::memchr(question.data(), 0, question.size()) != nullptr;
    FUZZ_CHECK(host::question_valid(question) == !has_zero);
    if (has_zero) {
      return 0;
    }
    at += header.question_length;
  }
  return 0;
}
