#include "host/request.h"

#include <bit>

namespace host {

static_assert(std::endian::native == std::endian::little,
              "request headers are read as they lie in memory");

bool request_header_valid(const OracleRequestHeader& header) {
  if (header.magic != kRequestMagic) {
    return false;
  }
  if (header.question_length < kMinQuestionLength || header.question_length > kMaxQuestionLength) {
    return false;
  }
  for (const oracle::CardDraw code : header.cards) {
    if (code >= kCardCodeCount) {
      return false;
    }
  }
  const std::uint32_t first = header.cards[0] % kCatalogueSize;
  const std::uint32_t second = header.cards[1] % kCatalogueSize;
  const std::uint32_t third = header.cards[2] % kCatalogueSize;
  return first != second && first != third && second != third;
}

bool question_valid(std::string_view question) {
  return question.find('\0') == std::string_view::npos;
}

}  // namespace host
