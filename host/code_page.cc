#include "host/code_page.h"

#include <string_view>
#include <vector>

#include "host/platform.h"

namespace host {

namespace {

struct Folding {
  std::u16string_view from;
  char16_t to;
};

// Typographic punctuation that reaches the game as ASCII, even where code
// page 1251 could carry it. No code unit appears in two rows.
constexpr Folding kFoldings[] = {
    {u"\u2011\u2013\u2014", u'-'},
    {u"\u201C\u201D\u00AB\u00BB", u'"'},
    {u"\u2018\u2019", u'\''},
    {u"\u00A0", u' '},
};

void fold_punctuation(std::vector<char16_t>& text) {
  for (char16_t& unit : text) {
    for (const Folding& folding : kFoldings) {
      if (folding.from.find(unit) != std::u16string_view::npos) {
        unit = folding.to;
        break;
      }
    }
  }
}

}  // namespace

std::string convert_code_page(std::string_view text, std::uint32_t source, std::uint32_t target) {
  const int input_length = static_cast<int>(text.size());
  const int wide_length = multi_byte_to_wide(source, text.data(), input_length, nullptr, 0);
  if (wide_length <= 0) {
    return std::string();
  }
  std::vector<char16_t> wide(static_cast<std::size_t>(wide_length), u'\0');
  multi_byte_to_wide(source, text.data(), input_length, wide.data(), wide_length);

  if (target == kCodePageCyrillic) {
    fold_punctuation(wide);
  }

  const int output_length = wide_to_multi_byte(target, wide.data(), wide_length, nullptr, 0);
  if (output_length <= 0) {
    return std::string();
  }
  std::string output(static_cast<std::size_t>(output_length), '\0');
  wide_to_multi_byte(target, wide.data(), wide_length, output.data(), output_length);
  return output;
}

}  // namespace host
