/*
 * Checks the reply frames that write_reply sends on standard output. Each frame is the magic
 * "FCR1", then the status and the text length as little-endian 32-bit words, then the text in code
 * page 1251. The cases fix the 8192-byte cut, the blanking of control bytes, and a false result
 * when nobody reads the pipe.
 */
#include "host/reply.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "host/platform.h"
#include "tests/host/redirected_stream.h"

namespace host {
namespace {

// What one write_reply call produced: its result and every byte that reached standard output.
struct Frame {
  bool written = false;
  std::string bytes;
};

// Collection starts before the write, so a frame larger than the pipe cannot block write_reply.
// take_output then restores standard output before any assertion can print, and joins the
// collector, which stops once the pipe's write end is gone.
Frame send(ReplyStatus status, const std::string& text) {
  RedirectedStream output(1);
  output.start_collecting();
  Frame frame;
  frame.written = write_reply(status, text);
  frame.bytes = output.take_output();
  return frame;
}

// Builds the expected 12-byte header, each word lowest byte first: header(1, 6) gives FCR1, then
// 01 00 00 00, then 06 00 00 00.
std::string header(std::uint32_t status, std::uint32_t length) {
  std::string bytes = "FCR1";
  for (const std::uint32_t value : {status, length}) {
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
  }
  return bytes;
}

TEST(WriteReply, ReadyReplyIsTheTwelveHeaderBytes) {
  const Frame frame = send(ReplyStatus::Ready, "");
  EXPECT_TRUE(frame.written);
  EXPECT_EQ(frame.bytes, std::string("FCR1\0\0\0\0\0\0\0\0", 12));
}

TEST(WriteReply, ErrorReplyCarriesItsMessage) {
  const std::string message = "This local model requires an AVX-capable CPU and OS.";
  const Frame frame = send(ReplyStatus::Error, message);
  EXPECT_TRUE(frame.written);
  // The message is 52 bytes (0x34) of plain ASCII, so it passes through unchanged.
  EXPECT_EQ(frame.bytes, std::string("FCR1\x02\0\0\0\x34\0\0\0", 12) + message);
}

struct CutCase {
  const char* name;
  ReplyStatus status;
  std::string text;      // UTF-8
  std::string expected;  // the frame's text, in code page 1251
};

class WriteReplyCutTest : public testing::TestWithParam<CutCase> {};

TEST_P(WriteReplyCutTest, CutsAtTheLimitKeepingTheStatus) {
  const CutCase& c = GetParam();
  const Frame frame = send(c.status, c.text);
  EXPECT_TRUE(frame.written);
  const auto status = static_cast<std::uint32_t>(c.status);
  // The length word holds the size after conversion and cut, not the size of the UTF-8 input.
  EXPECT_EQ(frame.bytes,
            header(status, static_cast<std::uint32_t>(c.expected.size())) + c.expected);
}

std::string repeat(const std::string& unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += unit;
  }
  return text;
}

// A text one byte over the limit loses that byte but keeps its status: Complete is not turned into
// Truncated.
INSTANTIATE_TEST_SUITE_P(
    Limits, WriteReplyCutTest,
    testing::Values(CutCase{"AtTheLimit", ReplyStatus::Complete, std::string(8192, 'a'),
                            std::string(8192, 'a')},
                    CutCase{"OneOver", ReplyStatus::Complete, std::string(8192, 'a') + "b",
                            std::string(8192, 'a')},
                    CutCase{"OneOverTruncated", ReplyStatus::Truncated, std::string(8193, 'a'),
                            std::string(8192, 'a')},
                    // The limit counts 1251 bytes, not UTF-8 bytes.
                    CutCase{"CyrillicAtTheLimit", ReplyStatus::Complete, repeat("Я", 8192),
                            std::string(8192, '\xDF')},
                    CutCase{"CyrillicOver", ReplyStatus::Complete, repeat("Я", 9000),
                            std::string(8192, '\xDF')},
                    // Folding comes before the cut: an em dash is one byte either way.
                    CutCase{"FoldedMarksCount", ReplyStatus::Complete, repeat("\u2014", 8200),
                            std::string(8192, '-')}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// Bytes 0x00 to 0x1F become spaces, except line feed, so CR LF turns into space LF; 0x7F passes as
// it is.
TEST(WriteReply, BlanksControlBytesButLineFeeds) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"a\r\nb\tc", "a \nb c"},
      {std::string("\0\x01\x1b\x1f \x7f", 6), "     \x7f"},
      {"\n\n", "\n\n"},
      {"Ђя\u2116", "\x80\xFF\xB9"},  // the upper half of the code page passes
  };
  for (const auto& c : cases) {
    const Frame frame = send(ReplyStatus::Complete, c.text);
    EXPECT_EQ(frame.bytes, header(1, static_cast<std::uint32_t>(c.expected.size())) + c.expected);
  }
}

TEST(WriteReply, FailsWhenTheReaderIsGone) {
  set_failure_modes();  // a write to the closed pipe must fail, not kill the process
  RedirectedStream output(1);
  // With its only read end closed, the pipe has no reader, so the write meets a broken pipe.
  output.close_far_end();
  const bool written = write_reply(ReplyStatus::Complete, "answer");
  // Restoring first keeps the assertion's message out of the dead pipe.
  output.restore();
  EXPECT_FALSE(written);
}

}  // namespace
}  // namespace host
