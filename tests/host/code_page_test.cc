#include "host/code_page.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace host {
namespace {

// Byte strings are written as their hex digits: "D0 90" is the two bytes 0xD0 0x90.
std::string bytes(const std::string& hex) {
  std::string result;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (hex[i] != ' ') {
      result.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      ++i;
    }
  }
  return result;
}

struct Conversion {
  const char* name;
  std::uint32_t source;
  std::uint32_t target;
  const char* input;
  const char* expected;
  // The expected bytes hold the POSIX layer's own replacements (U+FFFD, '?'),
  // which on Windows are the system's choice.
  bool replaced = false;
  // What Windows gives instead, where its choice is known.
  const char* on_windows = nullptr;
};

constexpr std::uint32_t kCp = kCodePageCyrillic;
constexpr std::uint32_t kUtf8 = kCodePageUtf8;

class ConvertCodePageTest : public testing::TestWithParam<Conversion> {};

TEST_P(ConvertCodePageTest, GivesTheExpectedBytes) {
  const Conversion& c = GetParam();
  const char* expected = c.expected;
#ifdef _WIN32
  if (c.on_windows != nullptr) {
    expected = c.on_windows;
  } else if (c.replaced) {
    GTEST_SKIP() << "replacements are the system's";
  }
#endif
  EXPECT_EQ(convert_code_page(bytes(c.input), c.source, c.target), bytes(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ConvertCodePageTest,
    testing::Values(
        Conversion{"EmptyToUtf8", kCp, kUtf8, "", ""},
        Conversion{"EmptyTo1251", kUtf8, kCp, "", ""},
        // Into UTF-8 nothing is folded.
        Conversion{"CurlyQuotesStay", kCp, kUtf8, "93 94", "E2 80 9C E2 80 9D"},
        Conversion{"CyrillicA", kCp, kUtf8, "C0", "D0 90"},
        Conversion{"NumeroSign", kCp, kUtf8, "B9", "E2 84 96"},
        Conversion{"Undefined98", kCp, kUtf8, "98", "C2 98"},
        Conversion{"ControlBytesPass", kCp, kUtf8, "0A 09 7F", "0A 09 7F"},
        // The codec folds nothing: dashes, guillemets and curly quotes keep
        // their 1251 bytes in either direction.
        Conversion{
            "DashesGuillemetsCurlyQuotes", kUtf8, kCp,
            "E2 80 94 20 C2 AB D0 94 D0 B0 C2 BB 20 E2 80 94 20 E2 80 98 D0 BD D0 B5 D1 82 E2 "
            "80 99",
            "97 20 AB C4 E0 BB 20 97 20 91 ED E5 F2 92"},
        Conversion{"ZeroByteIsACharacter", kUtf8, kCp, "41 00 42", "41 00 42"},
        Conversion{"U0098Back", kUtf8, kCp, "C2 98", "98"},
        Conversion{"LowQuote", kUtf8, kCp, "E2 80 9E", "84"},
        Conversion{"NothingFoldedWithin1251", kCp, kCp, "96 97 A0 AB 84", "96 97 A0 AB 84"},
        // What 1251 cannot hold leaves as '?', one per UTF-16 code unit;
        // Windows first tries a best-fit character.
        Conversion{"FigureDash", kUtf8, kCp, "E2 80 92", "3F"},
        Conversion{"ReplacementCharacter", kUtf8, kCp, "EF BF BD", "3F"},
        Conversion{"LatinLetter", kUtf8, kCp, "C3 A9", "3F", true, "65"},
        Conversion{"OutsideTheBmp", kUtf8, kCp, "41 F0 9F 83 8F 42", "41 3F 3F 42", true},
        // Each invalid or incomplete UTF-8 sequence becomes one U+FFFD, which
        // 1251 cannot hold; the conversion goes on after it.
        Conversion{"CutAtTheEnd", kUtf8, kCp, "D0 94 E2 80", "C4 3F", true},
        Conversion{"CutBeforeAnAsciiByte", kUtf8, kCp, "E2 80 41", "3F 41", true},
        Conversion{"StrayBytes", kUtf8, kCp, "80 BF FF 41", "3F 3F 3F 41", true},
        Conversion{"OverlongForm", kUtf8, kCp, "C0 AF E0 80 AF", "3F 3F 3F 3F 3F", true},
        Conversion{"EncodedSurrogate", kUtf8, kCp, "ED A0 80", "3F 3F 3F", true},
        Conversion{"BeyondU10FFFF", kUtf8, kCp, "F4 90 80 80", "3F 3F 3F 3F", true},
        Conversion{"ReplacementIntoUtf8", kUtf8, kUtf8, "41 C3", "41 EF BF BD", true}),
    [](const testing::TestParamInfo<Conversion>& info) { return std::string(info.param.name); });

// Every 1251 byte comes back from UTF-8 as itself.
TEST(ConvertCodePageRoundTrip, EveryByteComesBack) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    all.push_back(static_cast<char>(byte));
  }
  const std::string utf8 = convert_code_page(all, kCp, kUtf8);
  EXPECT_EQ(convert_code_page(utf8, kUtf8, kCp), all);
}

// The upper half of Windows-1251 as published, 16 bytes a row. 0x98 is
// undefined there; the program, like Windows, takes it as U+0098.
constexpr const char* kPublished1251[] = {
    "ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏ",            // 0x80
    "ђ‘’“”•–—\u0098™љ›њќћџ",       // 0x90
    "\u00A0ЎўЈ¤Ґ¦§Ё©Є«¬\u00AD®Ї",  // 0xA0
    "°±Ііґµ¶·ё№є»јЅѕї",            // 0xB0
    "АБВГДЕЖЗИЙКЛМНОП",            // 0xC0
    "РСТУФХЦЧШЩЪЫЬЭЮЯ",            // 0xD0
    "абвгдежзийклмноп",            // 0xE0
    "рстуфхцчшщъыьэюя",            // 0xF0
};

TEST(ConvertCodePageTable, UpperHalfIsThePublishedMapping) {
  std::string published;
  for (const char* row : kPublished1251) {
    published += row;
  }
  std::string upper;
  for (std::size_t i = 0; i < published.size() && upper.size() < 128;) {
    // Every character of the table takes two or three bytes of UTF-8.
    const std::size_t length = static_cast<unsigned char>(published[i]) < 0xE0 ? 2 : 3;
    const std::string byte(1, static_cast<char>(0x80 + upper.size()));
    EXPECT_EQ(convert_code_page(byte, kCp, kUtf8), published.substr(i, length))
        << "byte 0x" << std::hex << 0x80 + upper.size();
    upper += byte;
    i += length;
  }
  ASSERT_EQ(upper.size(), 128U);
  // Back into 1251 each character gives its byte.
  EXPECT_EQ(convert_code_page(published, kUtf8, kCp), upper);
}

TEST(ConvertCodePageRoundTrip, LongestQuestionGrowsAtMostThreefold) {
  const std::string question(768, '\xB9');  // U+2116, three bytes of UTF-8
  const std::string utf8 = convert_code_page(question, kCp, kUtf8);
  EXPECT_EQ(utf8.size(), 3 * question.size());
  EXPECT_EQ(convert_code_page(utf8, kUtf8, kCp), question);
}

}  // namespace
}  // namespace host
