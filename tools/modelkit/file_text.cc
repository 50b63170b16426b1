/*
 * Reads a whole file into a string in binary mode, so its bytes come back unchanged; an empty file
 * gives an empty string.
 */
#include "tools/modelkit/file_text.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace modelkit {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace modelkit
