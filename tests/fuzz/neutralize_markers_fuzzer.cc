// neutralize_markers over any text: the length is kept, no "<|" or "|>" is
// left, only bytes of markers turn into spaces, and a second pass changes
// nothing.

#include <cstddef>
#include <cstdint>
#include <string>

#include "oracle/neutralize_markers.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string result = oracle::neutralize_markers(text);
  FUZZ_CHECK(result.size() == text.size());
  FUZZ_CHECK(result.find("<|") == std::string::npos);
  FUZZ_CHECK(result.find("|>") == std::string::npos);
  for (std::size_t i = 0; i < size; ++i) {
    if (result[i] != text[i]) {
      FUZZ_CHECK(result[i] == ' ' && (text[i] == '<' || text[i] == '|' || text[i] == '>'));
    }
  }
  FUZZ_CHECK(oracle::neutralize_markers(result) == result);
  return 0;
}
