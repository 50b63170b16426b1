/*
 * Tests utf16_to_utf8_strict: well-formed UTF-16 covering each UTF-8 length from one to four bytes
 * and the plane edges converts exactly, while every unpaired surrogate raises a system_error
 * carrying kNoUnicodeTranslation in the system category.
 */
#include "oracle/utf8_path.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace oracle {
namespace {

TEST(Utf16ToUtf8StrictTest, ConvertsEveryPlane) {
  const struct {
    std::u16string text;
    std::string expected;
  } cases[] = {
      {u"", ""},
      {u"C:\\Games\\models/a.gguf", "C:\\Games\\models/a.gguf"},
      {u"\u007F\u0080", "\x7F\xC2\x80"},
      {u"\u0416\u07FF", "\xD0\x96\xDF\xBF"},
      {u"\u0800\u20AC\uFFFF", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
      {u"\U00010000\U0001F600\U0010FFFF", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8_strict(c.text), c.expected);
  }
}

TEST(Utf16ToUtf8StrictTest, RaisesTheSystemErrorForAnUnpairedSurrogate) {
  // Each case breaks surrogate pairing differently: a high unit such as 0xD83D needs a low unit
  // such as 0xDE00 right after it, and a low unit may not stand without one.
  const std::u16string cases[] = {
      std::u16string(u"dir\\") + char16_t(0xD83D),     // high at the end
      std::u16string(u"a") + char16_t(0xD83D) + u"b",  // high, then no low
      std::u16string(1, char16_t(0xD83D)) + char16_t(0xD83D) + char16_t(0xDE00),  // two highs
      std::u16string(u"a") + char16_t(0xDE00),                                    // low alone
      std::u16string(1, char16_t(0xDE00)) + char16_t(0xD83D),                     // low before high
  };
  for (const std::u16string& text : cases) {
    try {
      utf16_to_utf8_strict(text);
      // Reached only if the call returns instead of throwing.
      ADD_FAILURE() << "no error for a text of " << text.size() << " units";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::error_code(kNoUnicodeTranslation, std::system_category()));
    }
  }
}

}  // namespace
}  // namespace oracle
