#ifndef ORACLE_DATA_PATH_H_
#define ORACLE_DATA_PATH_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace oracle {

// How a platform writes paths: Windows separates with a backslash, accepts a
// slash too, and knows drive designators ("C:"); POSIX has only the slash.
enum class PathStyle { Windows, Posix };

// This platform's style, told by its preferred separator.
inline constexpr PathStyle kNativePathStyle =
    std::filesystem::path::preferred_separator == '\\' ? PathStyle::Windows : PathStyle::Posix;

// Returns `folder` joined to `relative`, which is kept exactly as written. One
// preferred separator goes between them, except when the folder is empty,
// already ends in a separator of the style, or (Windows) is a bare drive
// designator: one letter A to Z in either case, then a colon.
template <typename CharT>
std::basic_string<CharT> join_data_path(std::basic_string_view<CharT> folder,
                                        std::basic_string_view<CharT> relative, PathStyle style) {
  const CharT preferred = style == PathStyle::Windows ? CharT('\\') : CharT('/');
  bool separate = !folder.empty();
  if (separate) {
    const CharT last = folder.back();
    if (last == CharT('/') || last == preferred) {
      separate = false;
    } else if (style == PathStyle::Windows && folder.size() == 2 && folder[1] == CharT(':')) {
      const CharT drive = folder[0];
      separate = !((drive >= CharT('A') && drive <= CharT('Z')) ||
                   (drive >= CharT('a') && drive <= CharT('z')));
    }
  }
  std::basic_string<CharT> path(folder);
  if (separate) {
    path += preferred;
  }
  path += relative;
  return path;
}

// Returns the path of the data file `relative` (ASCII, slashes kept as
// written) in `folder`, by join_data_path in kNativePathStyle.
std::filesystem::path data_file_path(const std::filesystem::path& folder,
                                     std::string_view relative);

}  // namespace oracle

#endif  // ORACLE_DATA_PATH_H_
