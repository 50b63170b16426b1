#include "oracle/data_path.h"

namespace oracle {

std::filesystem::path data_file_path(const std::filesystem::path& folder,
                                     std::string_view relative) {
  using Char = std::filesystem::path::value_type;
  // The relative names are ASCII, so widening byte by byte is exact.
  const std::basic_string<Char> native_relative(relative.begin(), relative.end());
  return std::filesystem::path(
      join_data_path<Char>(folder.native(), native_relative, kNativePathStyle));
}

}  // namespace oracle
