#include "oracle/neutralize_markers.h"

#include <string_view>

namespace oracle {

namespace {

void blank_each(std::string& text, std::string_view pattern) {
  for (std::size_t at = text.find(pattern); at != std::string::npos;
       at = text.find(pattern, at + pattern.size())) {
    text.replace(at, pattern.size(), pattern.size(), ' ');
  }
}

}  // namespace

std::string neutralize_markers(std::string text) {
  // "<|" goes first, so a bar shared by "<|>" belongs to it.
  blank_each(text, "<|");
  blank_each(text, "|>");
  return text;
}

}  // namespace oracle
