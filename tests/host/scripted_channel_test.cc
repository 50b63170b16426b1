// read_exact, write_all and write_reply against a scripted channel that
// decides, call by call, how many bytes each read or write transfers: short
// transfers, empty ones and failures that real pipes do not produce on demand.
// This test links the stream and reply code with the channel below in place
// of the platform layer.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/platform.h"
#include "host/reply.h"
#include "host/stream_io.h"

namespace host {
namespace {

struct Step {
  bool ok;
  std::uint32_t transferred;  // capped at the count asked for
};

struct ScriptedChannel {
  std::string input;
  std::vector<Step> steps;
  std::vector<std::uint32_t> asked;  // the count of every call, in order
  std::string output;

  bool next(std::uint32_t count, std::uint32_t* transferred) {
    asked.push_back(count);
    const std::size_t call = asked.size() - 1;
    EXPECT_LT(call, steps.size()) << "more calls than scripted";
    const Step step = call < steps.size() ? steps[call] : Step{false, 0};
    *transferred = step.ok ? std::min(step.transferred, count) : 0;
    return step.ok;
  }
};

ScriptedChannel channel;

}  // namespace

bool read_stdin(void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  const bool ok = channel.next(count, transferred);
  channel.input.copy(static_cast<char*>(buffer), *transferred);
  channel.input.erase(0, *transferred);
  return ok;
}

bool write_stdout(const void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  const bool ok = channel.next(count, transferred);
  channel.output.append(static_cast<const char*>(buffer), *transferred);
  return ok;
}

// One unit per byte, enough for ASCII text in any code page.
int multi_byte_to_wide(std::uint32_t, const char* input, int input_length, char16_t* output,
                       int output_length) {
  if (output_length == 0) {
    return input_length;
  }
  for (int i = 0; i < input_length && i < output_length; ++i) {
    output[i] = static_cast<unsigned char>(input[i]);
  }
  return output_length < input_length ? 0 : input_length;
}

int wide_to_multi_byte(std::uint32_t, const char16_t* input, int input_length, char* output,
                       int output_length) {
  if (output_length == 0) {
    return input_length;
  }
  for (int i = 0; i < input_length && i < output_length; ++i) {
    output[i] = static_cast<char>(input[i]);
  }
  return output_length < input_length ? 0 : input_length;
}

namespace {

const std::string kData = "abcdefghijklmnopqrst";  // 20 bytes

struct TransferCase {
  const char* name;
  std::vector<Step> steps;
  bool result;
  std::vector<std::uint32_t> asked;
  std::size_t transferred;
};

class ScriptedTransferTest : public testing::TestWithParam<TransferCase> {
 protected:
  void SetUp() override { channel = ScriptedChannel{kData, GetParam().steps, {}, {}}; }
};

TEST_P(ScriptedTransferTest, WriteAllAsksForTheRestUntilDone) {
  const TransferCase& c = GetParam();
  EXPECT_EQ(write_all(kData.data(), 20), c.result);
  EXPECT_EQ(channel.asked, c.asked);
  EXPECT_EQ(channel.output, kData.substr(0, c.transferred));
}

TEST_P(ScriptedTransferTest, ReadExactAsksForTheRestUntilDone) {
  const TransferCase& c = GetParam();
  std::string buffer(20, '\0');
  EXPECT_EQ(read_exact(buffer.data(), 20), c.result);
  EXPECT_EQ(channel.asked, c.asked);
  EXPECT_EQ(buffer.substr(0, c.transferred), kData.substr(0, c.transferred));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptedTransferTest,
    testing::Values(
        TransferCase{"Whole", {{true, 20}}, true, {20}, 20},
        TransferCase{"InPieces", {{true, 7}, {true, 13}}, true, {20, 13}, 20},
        TransferCase{"ByteAfterByte",
                     std::vector<Step>(20, {true, 1}),
                     true,
                     {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
                     20},
        // An empty transfer ends the loop at once: no second try.
        TransferCase{"NothingTransferred", {{true, 0}}, false, {20}, 0},
        TransferCase{"NothingAfterAPiece", {{true, 5}, {true, 0}}, false, {20, 15}, 5},
        TransferCase{"Failure", {{false, 0}}, false, {20}, 0},
        TransferCase{"FailureAfterAPiece", {{true, 12}, {false, 0}}, false, {20, 8}, 12}),
    [](const testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

TEST(ScriptedWriteReply, AFailedHeaderLeavesTheTextUnwritten) {
  channel = ScriptedChannel{"", {{true, 5}, {false, 0}}, {}, {}};
  EXPECT_FALSE(write_reply(ReplyStatus::Complete, "answer"));
  EXPECT_EQ(channel.asked, (std::vector<std::uint32_t>{12, 7}));
  EXPECT_EQ(channel.output, "FCR1\x01");
}

TEST(ScriptedWriteReply, ShortWritesCompleteTheFrame) {
  channel = ScriptedChannel{"", {{true, 5}, {true, 7}, {true, 2}, {true, 4}}, {}, {}};
  EXPECT_TRUE(write_reply(ReplyStatus::Truncated, "answer"));
  EXPECT_EQ(channel.asked, (std::vector<std::uint32_t>{12, 7, 6, 4}));
  EXPECT_EQ(channel.output, std::string("FCR1\x03\0\0\0\x06\0\0\0answer", 18));
}

TEST(ScriptedWriteReply, AnEmptyTextIsNotWritten) {
  channel = ScriptedChannel{"", {{true, 12}}, {}, {}};
  EXPECT_TRUE(write_reply(ReplyStatus::Ready, ""));
  EXPECT_EQ(channel.asked, (std::vector<std::uint32_t>{12}));
}

}  // namespace
}  // namespace host
