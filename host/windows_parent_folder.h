#ifndef HOST_WINDOWS_PARENT_FOLDER_H_
#define HOST_WINDOWS_PARENT_FOLDER_H_

#include <string>
#include <string_view>

namespace host {

// Returns the folder of the file at Windows path `path`, taken as it is (no
// case folding, no separator conversion, no prefix removal, no link
// resolution). Backslash and slash both separate. The root name (a drive
// "C:", a long-path or device prefix "\\?", "\\." or "\??", or a network
// server "\\server") and the root directory after it are kept whole; the file
// name is removed, then the separators before it. A path with nothing after
// its root is its own folder.
std::u16string windows_parent_folder(std::u16string_view path);

}  // namespace host

#endif  // HOST_WINDOWS_PARENT_FOLDER_H_
