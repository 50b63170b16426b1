#ifndef TESTS_FUZZ_REPLY_REFERENCE_H_
#define TESTS_FUZZ_REPLY_REFERENCE_H_

#include <map>

// What a reply does to its text beyond converting it, written apart from the
// program's own tables, so that each checks the other.
namespace fuzz {

// The characters that a reply carries as ASCII, and their ASCII forms.
inline const std::map<char32_t, char>& reply_foldings() {
  static const std::map<char32_t, char> foldings = {
      {0x2011, '-'}, {0x2013, '-'}, {0x2014, '-'},  {0x201C, '"'},  {0x201D, '"'},
      {0x00AB, '"'}, {0x00BB, '"'}, {0x2018, '\''}, {0x2019, '\''}, {0x00A0, ' '},
  };
  return foldings;
}

// The byte that a reply carries where the plain conversion into code page
// 1251 gives `byte`: the ASCII form of a folded mark, a space for a control
// byte other than line feed, else the byte itself.
inline unsigned char reply_byte(unsigned char byte) {
  switch (byte) {
    case 0x91:
    case 0x92:
      return 0x27;
    case 0x93:
    case 0x94:
    case 0xAB:
    case 0xBB:
      return 0x22;
    case 0x96:
    case 0x97:
      return 0x2D;
    case 0xA0:
      return 0x20;
    default:
      return byte < 0x20 && byte != '\n' ? ' ' : byte;
  }
}

}  // namespace fuzz

#endif  // TESTS_FUZZ_REPLY_REFERENCE_H_
