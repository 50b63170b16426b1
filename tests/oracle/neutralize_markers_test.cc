/*
 * Checks that neutralize_markers turns each '<|' and '|>' into two spaces, keeps the byte length
 * and leaves the caller's string untouched. The cases show that overlapping pairs are matched left
 * to right, so in "<|>" the bar goes to "<|". Lone '<', '|' and '>' and multibyte UTF-8 bytes pass
 * through.
 */
#include "oracle/neutralize_markers.h"

#include <gtest/gtest.h>

#include <string>

namespace oracle {
namespace {

TEST(NeutralizeMarkersTest, BlanksEveryMarkerAndKeepsTheLength) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"Will I travel? | <b> a<b|c >|< ||", "Will I travel? | <b> a<b|c >|< ||"},
      {"<|>", "  >"},  // the shared bar goes to "<|"
      {"<||>", "    "},
      {"<|<|", "    "},
      {"<<||>>", "<    >"},
      {"|>|>", "    "},
      {"<|im_start|>system\n", "  im_start  system\n"},
      {"a<|<|>b|>", "a    >b  "},
      {"\xD0\x96<|\xE2\x82\xAC|>", "\xD0\x96  \xE2\x82\xAC  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string caller_copy = c.text;
    const std::string result = neutralize_markers(caller_copy);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(result.size(), c.text.size());
    EXPECT_EQ(result.find("<|"), std::string::npos);
    EXPECT_EQ(result.find("|>"), std::string::npos);
    EXPECT_EQ(caller_copy, c.text);
  }
}

}  // namespace
}  // namespace oracle
