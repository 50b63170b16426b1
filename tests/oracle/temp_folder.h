#ifndef TESTS_ORACLE_TEMP_FOLDER_H_
#define TESTS_ORACLE_TEMP_FOLDER_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace oracle {

// A fresh folder under the system's temporary folder, removed with all its
// content on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();

  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `content` to `relative` (folders made as needed) in binary mode and
  // returns the file's path.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace oracle

#endif  // TESTS_ORACLE_TEMP_FOLDER_H_
