#ifndef HOST_REQUEST_H_
#define HOST_REQUEST_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "oracle/card_draw.h"

namespace host {

// "FCQ1" read as a little-endian 32-bit value.
inline constexpr std::uint32_t kRequestMagic = 0x31514346;

// Bounds of a request's question, in bytes of code page 1251.
inline constexpr std::uint32_t kMinQuestionLength = 1;
inline constexpr std::uint32_t kMaxQuestionLength = 768;

// The 20 bytes that open every request frame on standard input, little-endian,
// as they lie in the frame; the question's `question_length` bytes follow.
struct OracleRequestHeader {
  std::uint32_t magic = 0;
  std::uint32_t question_length = 0;
  std::array<oracle::CardDraw, 3> cards{};
};
static_assert(sizeof(OracleRequestHeader) == 20);

// Returns true when `header` may be served: the magic is "FCQ1", the question
// length lies in [kMinQuestionLength, kMaxQuestionLength], every card code is
// below oracle::kCardCodeCount and the three codes name three different
// cards.
bool request_header_valid(const OracleRequestHeader& header);

// Returns true when `question` holds no zero byte.
bool question_valid(std::string_view question);

// One request as read from standard input.
struct OracleRequest {
  std::array<oracle::CardDraw, 3> cards{};
  std::string question;  // code page 1251
};

// What read_request found.
enum class RequestStatus {
  Valid,          // a whole, well-formed request
  ChannelClosed,  // a read failed, or the input ended before the frame did
  Malformed,      // the header or the question was refused
};

// Reads the next request frame from standard input into `*request`: the
// header, and only once request_header_valid has passed it, the question,
// which question_valid must pass. Reads nothing beyond the frame, and nothing
// more once the header is refused. Raises only std::bad_alloc.
RequestStatus read_request(OracleRequest* request);

}  // namespace host

#endif  // HOST_REQUEST_H_
