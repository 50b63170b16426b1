/*
 * Takes a Windows path's parent folder: it measures the root name, skips the separators of the
 * root directory, then drops the last component and the separators before it. A path that is only
 * root comes back unchanged.
 */
#include "host/windows_parent_folder.h"

#include <cstddef>

namespace host {

namespace {

bool is_separator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

bool is_ascii_letter(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
}

std::size_t root_name_length(std::u16string_view path) {
  const std::size_t size = path.size();
  if (size < 2) {
    return 0;
  }
  if (is_ascii_letter(path[0]) && path[1] == u':') {
    return 2;  // drive
  }
  if (!is_separator(path[0])) {
    return 0;
  }
  if (size >= 4 && is_separator(path[3]) && (size == 4 || !is_separator(path[4]))) {
    const bool long_path = is_separator(path[1]) && path[2] == u'?';
    const bool device = is_separator(path[1]) && path[2] == u'.';
    const bool nt_object = path[1] == u'?' && path[2] == u'?';
    if (long_path || device || nt_object) {
      return 3;
    }
  }
  // A UNC root name runs through the server name, so "\\srv\share\f" gives 5 and a parent of
  // "\\srv\share".
  if (size >= 3 && is_separator(path[1]) && !is_separator(path[2])) {
    std::size_t end = 3;  // the server name runs to the next separator
    while (end < size && !is_separator(path[end])) {
      ++end;
    }
    return end;
  }
  return 0;
}

}  // namespace

std::u16string windows_parent_folder(std::u16string_view path) {
  std::size_t root_end = root_name_length(path);
  while (root_end < path.size() && is_separator(path[root_end])) {
    ++root_end;  // the root directory
  }
  if (root_end == path.size()) {
    return std::u16string(path);
  }
  std::size_t end = path.size();
  while (end > root_end && !is_separator(path[end - 1])) {
    --end;
  }
  while (end > root_end && is_separator(path[end - 1])) {
    --end;
  }
  return std::u16string(path.substr(0, end));
}

}  // namespace host
