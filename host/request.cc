/*
 * Reads request frames from standard input. read_request first takes the fixed 20-byte header and
 * refuses it through request_header_valid before reading any question byte. It then reads exactly
 * question_length bytes and refuses a question that holds a zero byte.
 */
#include "host/request.h"

#include <bit>

#include "host/stream_io.h"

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
  // Every code is tested against kCardCodeCount before card_index is applied, so card_index below
  // only meets codes in range.
  for (const oracle::CardDraw code : header.cards) {
    if (code >= oracle::kCardCodeCount) {
      return false;
    }
  }
  // Distinctness is judged on the cards that card_index gives, not on the raw codes.
  const std::uint32_t first = oracle::card_index(header.cards[0]);
  const std::uint32_t second = oracle::card_index(header.cards[1]);
  const std::uint32_t third = oracle::card_index(header.cards[2]);
  return first != second && first != third && second != third;
}

bool question_valid(std::string_view question) {
  return question.find('\0') == std::string_view::npos;
}

RequestStatus read_request(OracleRequest* request) {
  OracleRequestHeader header;
  if (!read_exact(&header, sizeof(header))) {
    return RequestStatus::ChannelClosed;
  }
  // No question byte is read before the whole header has passed.
  if (!request_header_valid(header)) {
    return RequestStatus::Malformed;
  }
  request->cards = header.cards;
  // The length is at most 768 here, so the int32 cast below cannot overflow.
  request->question.assign(header.question_length, '\0');
  if (!read_exact(request->question.data(), static_cast<std::int32_t>(header.question_length))) {
    return RequestStatus::ChannelClosed;
  }
  if (!question_valid(request->question)) {
    return RequestStatus::Malformed;
  }
  return RequestStatus::Valid;
}

}  // namespace host
