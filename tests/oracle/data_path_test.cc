/*
 * Checks join_data_path under each PathStyle, and data_file_path under the build's own platform,
 * as tables of folder, relative name and expected result. The Windows cases pin when a separator
 * is added. None follows a trailing slash or backslash, a bare drive designator of one ASCII
 * letter and a colon, or an empty folder. Any other folder gets a backslash, and the relative part
 * is appended unchanged even when it holds forward slashes. The Posix cases show that only '/'
 * counts as a separator there.
 */
#include "oracle/data_path.h"

#include <gtest/gtest.h>

#include <string>

namespace oracle {
namespace {

struct PathCase {
  std::wstring folder;
  std::wstring relative;
  std::wstring expected;
};

// The letter cases mark the edges of the drive test. 'A', 'Z', 'a' and 'z' are letters, while '@',
// '[', '`' and '{', the ASCII characters just outside those ranges, are treated like any other
// name and get a backslash.
TEST(JoinDataPathTest, WindowsRules) {
  const PathCase cases[] = {
      {L"C:\\Games\\Tarot", L"cards.txt", L"C:\\Games\\Tarot\\cards.txt"},
      {L"C:\\", L"cards.txt", L"C:\\cards.txt"},  // root folder: no doubled separator
      {L"C:\\Games/", L"cards.txt", L"C:\\Games/cards.txt"},
      {L"", L"cards.txt", L"cards.txt"},
      {L"C:", L"cards.txt", L"C:cards.txt"},
      {L"z:", L"cards.txt", L"z:cards.txt"},
      {L"A:", L"cards.txt", L"A:cards.txt"},
      {L"Z:", L"cards.txt", L"Z:cards.txt"},
      // Only a letter, then a colon, is a drive designator.
      {L"@:", L"cards.txt", L"@:\\cards.txt"},
      {L"[:", L"cards.txt", L"[:\\cards.txt"},
      {L"`:", L"cards.txt", L"`:\\cards.txt"},
      {L"{:", L"cards.txt", L"{:\\cards.txt"},
      {L"1:", L"cards.txt", L"1:\\cards.txt"},
      {L"CD:", L"cards.txt", L"CD:\\cards.txt"},
      {L":", L"cards.txt", L":\\cards.txt"},
      {L"C", L"cards.txt", L"C\\cards.txt"},
      {L"\\\\server\\share", L"cards.txt", L"\\\\server\\share\\cards.txt"},
      {L"C:\\\u0418\u0433\u0440\u044B", L"cards.txt", L"C:\\\u0418\u0433\u0440\u044B\\cards.txt"},
      {L"C:\\Games", L"models/fortune-qwen3-4b-q4_k_m.gguf",
       L"C:\\Games\\models/fortune-qwen3-4b-q4_k_m.gguf"},
  };
  for (const PathCase& c : cases) {
    // The character type and style are given explicitly and the test has no platform guard, so the
    // Windows rule is checked on every host.
    EXPECT_EQ(join_data_path<wchar_t>(c.folder, c.relative, PathStyle::Windows), c.expected);
  }
}

// Every case joins the same relative name, so only the folder decides whether a '/' is added.
TEST(JoinDataPathTest, PosixRules) {
  const struct {
    std::string folder;
    std::string expected;
  } cases[] = {
      {"/opt/tarot", "/opt/tarot/models/fortune-qwen3-4b-q4_k_m.gguf"},
      {"/", "/models/fortune-qwen3-4b-q4_k_m.gguf"},
      {"/opt/tarot/", "/opt/tarot/models/fortune-qwen3-4b-q4_k_m.gguf"},
      {"", "models/fortune-qwen3-4b-q4_k_m.gguf"},
      // A backslash and a drive-like name are ordinary here.
      {"tarot\\", "tarot\\/models/fortune-qwen3-4b-q4_k_m.gguf"},
      {"C:", "C:/models/fortune-qwen3-4b-q4_k_m.gguf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        join_data_path<char>(c.folder, "models/fortune-qwen3-4b-q4_k_m.gguf", PathStyle::Posix),
        c.expected);
  }
}

// Only one branch compiles on each platform.
TEST(DataFilePathTest, UsesThisPlatformsRule) {
#ifdef _WIN32
  // native() compares the stored string itself, so the exact separator that data_file_path chose
  // is checked, not path equality component by component.
  EXPECT_EQ(data_file_path(L"C:\\Tarot", "cards.txt").native(), L"C:\\Tarot\\cards.txt");
#else
  EXPECT_EQ(data_file_path("/opt/tarot", "cards.txt").native(), "/opt/tarot/cards.txt");
  // An empty folder gives the bare relative name, with no leading separator.
  EXPECT_EQ(data_file_path("", "cards.txt").native(), "cards.txt");
#endif
}

}  // namespace
}  // namespace oracle
