// windows_parent_folder over any path (the input read as little-endian UTF-16
// code units): the folder is a prefix of the path, what it drops is the file
// name with the separators before it, and a root (a leading separator, or a
// drive with its root directory) is never dropped.

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/windows_parent_folder.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool is_separator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string path;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    path += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  }
  const std::u16string folder = host::windows_parent_folder(path);
  FUZZ_CHECK(folder.size() <= path.size());
  FUZZ_CHECK(path.compare(0, folder.size(), folder) == 0);

  // The dropped tail: separators, then a name without one.
  std::size_t at = folder.size();
  while (at < path.size() && is_separator(path[at])) {
    ++at;
  }
  while (at < path.size()) {
    FUZZ_CHECK(!is_separator(path[at]));
    ++at;
  }
  if (!path.empty() && is_separator(path[0])) {
    FUZZ_CHECK(!folder.empty());
  }
  const bool drive = path.size() >= 2 && path[1] == u':' &&
                     ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
  if (drive) {
    std::size_t root_end = 2;
    while (root_end < path.size() && is_separator(path[root_end])) {
      ++root_end;
    }
    FUZZ_CHECK(folder.size() >= root_end);
  }
  // The folder of a path that is its own folder is that path again.
  if (folder == path) {
    FUZZ_CHECK(host::windows_parent_folder(folder) == folder);
  }
  return 0;
}
