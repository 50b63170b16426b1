/*
 * Checks request_header_valid on 20-byte headers laid out as they arrive on standard input: the
 * magic "FCQ1", then a question length and three codes as little-endian 32-bit words. The cases
 * expect a header to pass only with the exact magic, a length from 1 to 768, codes from 0 to 43,
 * and no two codes naming the same card. They also expect question_valid to refuse a question only
 * for a zero byte.
 */
#include "host/request.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace host {
namespace {

// Reads `frame` (20 bytes as they arrive on standard input) as a header.
OracleRequestHeader header_from_frame(const std::string& frame) {
  // memcpy takes the bytes as they lie, so the little-endian words built below read back as these
  // values only on a little-endian host. The size check catches a header struct that is not 20
  // bytes.
  OracleRequestHeader header;
  EXPECT_EQ(frame.size(), sizeof(header));
  std::memcpy(&header, frame.data(), sizeof(header));
  return header;
}

// Lowest byte first: 768 becomes 00 03 00 00.
std::string little_endian(std::uint32_t value) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
  return bytes;
}

// Four magic bytes plus four words make the 20-byte frame; a magic of any other length would fail
// the size check in header_from_frame.
std::string frame(const std::string& magic, std::uint32_t length, std::uint32_t first,
                  std::uint32_t second, std::uint32_t third) {
  return magic + little_endian(length) + little_endian(first) + little_endian(second) +
         little_endian(third);
}

struct HeaderCase {
  const char* name;
  std::string frame;
  bool valid;
};

class RequestHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(RequestHeaderTest, ValidatesTheFrame) {
  EXPECT_EQ(request_header_valid(header_from_frame(GetParam().frame)), GetParam().valid);
}

// Codes that agree modulo 22 count as one card: 3 with 25, or 21 with 43, fail, while 3, 26 and 40
// leave 3, 4 and 18 and pass. Each bound is tested from both sides: lengths 1 and 768 against 0
// and 769, and code 43 against 44.
INSTANTIATE_TEST_SUITE_P(
    Frames, RequestHeaderTest,
    testing::Values(HeaderCase{"Served", frame("FCQ1", 24, 3, 26, 40), true},
                    HeaderCase{"ShortestQuestion", frame("FCQ1", 1, 0, 1, 2), true},
                    HeaderCase{"LongestQuestion", frame("FCQ1", 768, 0, 1, 2), true},
                    HeaderCase{"HighestCode", frame("FCQ1", 5, 43, 0, 1), true},
                    HeaderCase{"HighestCodeLast", frame("FCQ1", 5, 0, 1, 43), true},
                    HeaderCase{"EmptyQuestion", frame("FCQ1", 0, 0, 1, 2), false},
                    HeaderCase{"QuestionTooLong", frame("FCQ1", 769, 0, 1, 2), false},
                    HeaderCase{"HugeLength", frame("FCQ1", 0xFFFFFFFF, 0, 1, 2), false},
                    HeaderCase{"MagicFirstByte", frame("GCQ1", 24, 0, 1, 2), false},
                    HeaderCase{"MagicSecondByte", frame("FDQ1", 24, 0, 1, 2), false},
                    HeaderCase{"ReplyMagic", frame("FCR1", 24, 0, 1, 2), false},
                    HeaderCase{"MagicLastDigit", frame("FCQ2", 24, 0, 1, 2), false},
                    HeaderCase{"MagicLowerCase", frame("fcq1", 24, 0, 1, 2), false},
                    HeaderCase{"MagicOneLowerCase", frame("FCq1", 24, 0, 1, 2), false},
                    HeaderCase{"Code44First", frame("FCQ1", 24, 44, 1, 2), false},
                    HeaderCase{"Code44Second", frame("FCQ1", 24, 0, 44, 2), false},
                    HeaderCase{"Code44Third", frame("FCQ1", 24, 0, 1, 44), false},
                    HeaderCase{"CodeMax", frame("FCQ1", 24, 0, 1, 0xFFFFFFFF), false},
                    // 0xFFFFFFFF % 22 == 3, so only the range test rejects this one.
                    HeaderCase{"CodeMaxElseDistinct", frame("FCQ1", 24, 0xFFFFFFFF, 1, 2), false},
                    HeaderCase{"SameCardFirstSecond", frame("FCQ1", 24, 3, 25, 40), false},
                    HeaderCase{"SameCardFirstThird", frame("FCQ1", 24, 3, 40, 25), false},
                    HeaderCase{"SameCardSecondThird", frame("FCQ1", 24, 40, 3, 25), false},
                    HeaderCase{"SameCodeTwice", frame("FCQ1", 24, 7, 7, 8), false},
                    HeaderCase{"LastCardTwice", frame("FCQ1", 24, 0, 21, 43), false}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// A zero byte fails wherever it sits: first, middle or last.
TEST(QuestionValid, RejectsAZeroByteAnywhere) {
  EXPECT_FALSE(question_valid(std::string("\0bc", 3)));
  EXPECT_FALSE(question_valid(std::string("a\0c", 3)));
  EXPECT_FALSE(question_valid(std::string("ab\0", 3)));
  std::string every_other_byte;
  // Bytes 1 to 255, each once, make a 255-byte question with no zero byte, which must pass.
  for (int byte = 1; byte < 256; ++byte) {
    every_other_byte.push_back(static_cast<char>(byte));
  }
  EXPECT_TRUE(question_valid(every_other_byte));
}

}  // namespace
}  // namespace host
