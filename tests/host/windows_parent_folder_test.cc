#include "host/windows_parent_folder.h"

#include <string>

#include <gtest/gtest.h>

namespace host {
namespace {

struct FolderCase {
  std::u16string path;
  std::u16string folder;
};

TEST(WindowsParentFolder, FollowsTheRootAndSeparatorRules) {
  const FolderCase cases[] = {
      {u"C:\\Games\\Oracle\\tarot-oracle.exe", u"C:\\Games\\Oracle"},
      {u"c:\\GAMES\\Tarot-Oracle.EXE", u"c:\\GAMES"},
      {u"C:\\Игры\\оракул.exe", u"C:\\Игры"},
      // Directly in a drive's root: the root directory stays.
      {u"C:\\tarot-oracle.exe", u"C:\\"},
      {u"C:/tarot-oracle.exe", u"C:/"},
      {u"C:\\\\tarot-oracle.exe", u"C:\\\\"},
      {u"C:tarot-oracle.exe", u"C:"},
      // Every separator before the file name goes, of either kind.
      {u"C:\\Games/tarot-oracle.exe", u"C:\\Games"},
      {u"C:\\Games\\\\tarot-oracle.exe", u"C:\\Games"},
      {u"C:\\Games/\\/tarot-oracle.exe", u"C:\\Games"},
      {u"C:/Games//Oracle/tarot-oracle.exe", u"C:/Games//Oracle"},
      // Network names: the server is the root name.
      {u"\\\\server\\share\\dir\\tarot-oracle.exe", u"\\\\server\\share\\dir"},
      {u"\\\\server\\share\\tarot-oracle.exe", u"\\\\server\\share"},
      {u"//server/share/tarot-oracle.exe", u"//server/share"},
      {u"\\\\server", u"\\\\server"},
      // Long-path and device prefixes stay in front; the drive is then relative.
      {u"\\\\?\\C:\\Games\\tarot-oracle.exe", u"\\\\?\\C:\\Games"},
      {u"\\\\?\\C:\\tarot-oracle.exe", u"\\\\?\\C:"},
      {u"\\\\.\\C:\\tarot-oracle.exe", u"\\\\.\\C:"},
      {u"\\??\\C:\\tarot-oracle.exe", u"\\??\\C:"},
      {u"//?/C:/tarot-oracle.exe", u"//?/C:"},
      {u"\\\\?\\UNC\\server\\share\\tarot-oracle.exe", u"\\\\?\\UNC\\server\\share"},
      {u"\\\\?\\", u"\\\\?\\"},
      // A doubled separator after "\\?" makes it a server named "?" instead.
      {u"\\\\?\\\\tarot-oracle.exe", u"\\\\?\\\\"},
      // No root name.
      {u"\\Games\\tarot-oracle.exe", u"\\Games"},
      {u"\\tarot-oracle.exe", u"\\"},
      {u"1:\\tarot-oracle.exe", u"1:"},
      {u"tarot-oracle.exe", u""},
      {u"C", u""},
      {u"", u""},
      // Nothing after the root: the path is its own folder.
      {u"C:\\", u"C:\\"},
      {u"C:", u"C:"},
  };
  for (const FolderCase& c : cases) {
    EXPECT_EQ(windows_parent_folder(c.path), c.folder)
        << std::string(c.path.begin(), c.path.end());  // readable for ASCII paths
  }
}

}  // namespace
}  // namespace host
