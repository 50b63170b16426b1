#include "host/channel_text.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(QuestionText, DecodesCodePage1251FoldingNothing) {
  EXPECT_EQ(question_text("\x93\xC0\x94\x96"), "\u201C\u0410\u201D\u2013");
}

TEST(ReplyText, FoldsDashesGuillemetsAndCurlyQuotesToAscii) {
  EXPECT_EQ(reply_text("\u2014 \u00AB\u0414\u0430\u00BB \u2014 \u2018\u043D\u0435\u0442\u2019"),
            "- \"\xC4\xE0\" - '\xED\xE5\xF2'");
}

struct Folding {
  const char* utf8;
  char expected;
};

// The ten folded characters, and their neighbours that stay as they are.
TEST(ReplyText, FoldsTheTenMarksAndNothingNearThem) {
  const Folding folded[] = {
      {"\u2011", '-'}, {"\u2013", '-'}, {"\u2014", '-'},  {"\u201C", '"'},  {"\u201D", '"'},
      {"\u00AB", '"'}, {"\u00BB", '"'}, {"\u2018", '\''}, {"\u2019", '\''}, {"\u00A0", ' '},
  };
  for (const Folding& f : folded) {
    EXPECT_EQ(reply_text(f.utf8), std::string(1, f.expected)) << f.utf8;
  }
  const Folding kept[] = {{"\u201A", '\x82'},
                          {"\u201E", '\x84'},
                          {"\u2022", '\x95'},
                          {"\u00A4", '\xA4'},
                          {"\u2026", '\x85'}};
  for (const Folding& f : kept) {
    EXPECT_EQ(reply_text(f.utf8), std::string(1, f.expected)) << f.utf8;
  }
#ifndef _WIN32
  for (const char* unheld : {"\u2010", "\u2012", "\u2015", "\u201B", "\u201F"}) {
    EXPECT_EQ(reply_text(unheld), "?") << unheld;
  }
#endif
}

// A mark is folded wherever it stands, even right after bytes that do not
// form a character: the decoder starts a new character at its first byte.
TEST(ReplyText, FoldsAMarkAfterABrokenSequence) {
  for (const char* broken : {"\xE2\x80", "\xF0\x9F\x83", "\xC2", "\x80", "\xE2"}) {
    for (const Folding& mark : {Folding{"\u2014", '-'}, Folding{"\u00A0", ' '}}) {
      const std::string text = reply_text(std::string(broken) + mark.utf8);
      ASSERT_FALSE(text.empty()) << broken;
      EXPECT_EQ(text.back(), mark.expected) << broken << mark.utf8;
      EXPECT_EQ(text.find_first_of("\x97\xA0"), std::string::npos) << broken << mark.utf8;
    }
  }
}

// A question's bytes sent back in a reply come back as they were, except
// the nine bytes of the folded marks, which come back as their ASCII forms,
// and the control bytes other than line feed, which come back as spaces.
TEST(ReplyText, EveryQuestionByteComesBackButTheFoldedAndControlOnes) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    all.push_back(static_cast<char>(byte));
  }
  std::string expected = all;
  const std::pair<unsigned char, char> folded[] = {{0x91, '\''}, {0x92, '\''}, {0x93, '"'},
                                                   {0x94, '"'},  {0x96, '-'},  {0x97, '-'},
                                                   {0xA0, ' '},  {0xAB, '"'},  {0xBB, '"'}};
  for (const auto& [byte, ascii] : folded) {
    expected[byte] = ascii;
  }
  for (int byte = 0; byte < 0x20; ++byte) {
    expected[byte] = byte == '\n' ? '\n' : ' ';
  }
  EXPECT_EQ(reply_text(question_text(all)), expected);
}

}  // namespace
}  // namespace host
