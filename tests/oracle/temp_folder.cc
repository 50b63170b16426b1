/*
 * Makes a randomly named folder under the system temporary folder, writes files into it by
 * relative path, and deletes it with all its content on destruction.
 */
#include "tests/oracle/temp_folder.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace oracle {

TempFolder::TempFolder() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = std::filesystem::temp_directory_path() /
            ("oracle-test-" + std::to_string(random() % 1000000000000ULL));
    // create_directory returns false if the name already exists, so a clash draws a new name; 100
    // clashes throw.
    if (std::filesystem::create_directory(path_)) {
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::write(std::string_view relative, std::string_view content) const {
  const std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + file.string());
  }
  return file;
}

}  // namespace oracle
