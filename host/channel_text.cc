#include "host/channel_text.h"

#include "host/code_page.h"
#include "host/reply.h"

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

// Works on the decoded text, where each mark is one code unit: how the bytes
// around a mark are formed never changes whether it is found, and malformed
// UTF-8 is replaced as the platform decides before anything is folded.
void fold_punctuation(std::u16string& text) {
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

std::string question_text(std::string_view channel_bytes) {
  return convert_code_page(channel_bytes, kCodePageCyrillic, kCodePageUtf8);
}

std::string reply_text(std::string_view text) {
  std::u16string wide = to_utf16(text, kCodePageUtf8);
  fold_punctuation(wide);
  std::string bytes = from_utf16(wide, kCodePageCyrillic);
  if (bytes.size() > kMaxReplyText) {
    bytes.resize(kMaxReplyText);
  }
  for (char& byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x20 && value != '\n') {
      byte = ' ';
    }
  }
  return bytes;
}

}  // namespace host
