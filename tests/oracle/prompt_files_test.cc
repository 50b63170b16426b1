/*
 * Covers the two readers of prompt data. read_prompt_file returns a file's bytes unchanged up to
 * kMaxPromptFileBytes and raises fixed messages for oversized or unopenable files.
 * parse_card_catalogue splits text into exactly 22 names. Each catalogue case pairs an input,
 * mostly built with catalogue(), with the expected names, and an empty list means the parse must
 * fail, so one loop checks both outcomes. By these cases, LF ends a line, a single CR right before
 * an LF or at the very end is dropped, blank lines are skipped, and every other byte stays in the
 * name.
 */
#include "oracle/prompt_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/oracle/error_message.h"
#include "tests/oracle/temp_folder.h"

namespace oracle {
namespace {

class ReadPromptFileTest : public testing::Test {
 protected:
  TempFolder folder_;
};

TEST_F(ReadPromptFileTest, ReturnsTheBytesExactlyAsStored) {
  // The content mixes a BOM, CR LF, byte 0x1A and a NUL, so any newline translation or C-string
  // handling would change the result. The NUL is added on its own because a literal passed as
  // const char* would stop at it.
  const std::string content = std::string("\xEF\xBB\xBFline one\r\nline two\x1A", 22) +
                              std::string(1, '\0') + "after NUL\r\n";
  const auto path = folder_.write("system-prompt.txt", content);
  EXPECT_EQ(read_prompt_file(path), content);
}

TEST_F(ReadPromptFileTest, AcceptsUpToTheLimitAndRefusesOneByteMore) {
  // An empty file is valid and reads as an empty string, not as an error.
  EXPECT_EQ(read_prompt_file(folder_.write("empty.txt", "")), "");
  const std::string at_limit(kMaxPromptFileBytes, 'x');
  EXPECT_EQ(read_prompt_file(folder_.write("at-limit.txt", at_limit)), at_limit);
  // One byte over the limit is enough for the size error.
  const auto over = folder_.write("over.txt", std::string(kMaxPromptFileBytes + 1, 'x'));
  EXPECT_EQ(error_message([&] { read_prompt_file(over); }), "Prompt data is too large.");
}

TEST_F(ReadPromptFileTest, ReportsWhatCannotBeOpenedAsMissing) {
  // A directory with the file's name exists but cannot be read as a file, and must give the same
  // message as an absent file.
  std::filesystem::create_directory(folder_.path() / "folder.txt");
  for (const char* name : {"absent.txt", "folder.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_message([&] { read_prompt_file(folder_.path() / name); }),
              "Missing local prompt data.");
  }
}

// 22 names, each "Card <k>", joined by `separator`.
std::string catalogue(const std::string& separator, int count = 22) {
  std::string text;
  for (int k = 0; k < count; ++k) {
    // There is no separator before the first name, so catalogue("\n") has no final LF.
    // catalogue("\n").substr(7) drops the 7 bytes of "Card 0\n", leaving names 1 to 21, and
    // substr(14) drops names 0 and 1.
    text += (k == 0 ? "" : separator) + "Card " + std::to_string(k);
  }
  return text;
}

std::vector<std::string> plain_names() {
  std::vector<std::string> names;
  for (int k = 0; k < 22; ++k) {
    names.push_back("Card " + std::to_string(k));
  }
  return names;
}

struct CatalogueCase {
  const char* label;
  std::string text;
  std::vector<std::string> names;  // empty: "Invalid tarot catalogue."
};

std::vector<CatalogueCase> catalogue_cases() {
  // The standard 22 names with only the first replaced, for cases whose first line is unusual.
  const auto with_first = [&](std::string name) {
    std::vector<std::string> names = plain_names();
    names[0] = std::move(name);
    return names;
  };
  // Names 0 and 1 both read "Card 0": duplicate names are accepted and both are kept.
  std::vector<std::string> twins = plain_names();
  twins[1] = "Card 0";
  return {
      {"LF", catalogue("\n"), plain_names()},
      {"final LF adds nothing", catalogue("\n") + "\n", plain_names()},
      {"CR LF", catalogue("\r\n") + "\r\n", plain_names()},
      {"final CR without LF", catalogue("\r\n") + "\r", plain_names()},
      {"blank lines anywhere, lone CR lines included",
       "\n\r\n\n" + catalogue("\n\r\n\n\n") + "\n\r\n\n", plain_names()},
      {"two CRs keep one", "Card 0\r\r\n" + catalogue("\n").substr(7), with_first("Card 0\r")},
      {"a line of two CRs is a name of one CR", "\r\r\n" + catalogue("\n").substr(7),
       with_first("\r")},
      {"spaces and tabs stay", " \tCard 0 \t\n" + catalogue("\n").substr(7),
       with_first(" \tCard 0 \t")},
      {"a line of spaces is a name", "   \n" + catalogue("\n").substr(7), with_first("   ")},
      {"BOM stays in the first name", "\xEF\xBB\xBF" + catalogue("\n"),
       with_first("\xEF\xBB\xBF"
                  "Card 0")},
      {"CR inside a line stays", "Card\r0\n" + catalogue("\n").substr(7), with_first("Card\r0")},
      {"NUL stays",
       std::string("Card\0"
                   "0\n",
                   7) +
           catalogue("\n").substr(7),
       with_first(std::string("Card\0"
                              "0",
                              6))},
      {"equal names", "Card 0\nCard 0\n" + catalogue("\n").substr(14), twins},
      {"21 names", catalogue("\n", 21), {}},
      {"23 names", catalogue("\n", 23), {}},
      {"empty", "", {}},
      {"only line ends", "\n\r\n\r\n\n\r", {}},
      {"CR alone separates nothing", catalogue("\r"), {}},
  };
}

TEST(ParseCardCatalogueTest, FollowsTheLineRules) {
  for (const CatalogueCase& c : catalogue_cases()) {
    SCOPED_TRACE(c.label);
    // An empty expected list stands for the error, since no valid catalogue has zero names.
    if (c.names.empty()) {
      EXPECT_EQ(error_message([&] { parse_card_catalogue(c.text); }), "Invalid tarot catalogue.");
    } else {
      EXPECT_EQ(parse_card_catalogue(c.text), c.names);
    }
  }
}

}  // namespace
}  // namespace oracle
