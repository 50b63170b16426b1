#ifndef HOST_REQUEST_H_
#define HOST_REQUEST_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "oracle/card_draw.h"

namespace host {

// "FCQ1" read as a little-endian 32-bit value.
inline constexpr std::uint32_t kRequestMagic = 0x31514346;

// Bounds of a request's question, in bytes of code page 1251.
inline constexpr std::uint32_t kMinQuestionLength = 1;
inline constexpr std::uint32_t kMaxQuestionLength = 768;

// Card codes run from 0 to kCardCodeCount - 1; the card is the code modulo
// kCatalogueSize, and a code of kCatalogueSize or more lies reversed.
inline constexpr std::uint32_t kCatalogueSize = 22;
inline constexpr std::uint32_t kCardCodeCount = 2 * kCatalogueSize;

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
// below kCardCodeCount and the three codes name three different cards.
bool request_header_valid(const OracleRequestHeader& header);

// Returns true when `question` holds no zero byte.
bool question_valid(std::string_view question);

}  // namespace host

#endif  // HOST_REQUEST_H_
