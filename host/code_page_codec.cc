// The code page conversion of the platform layer where the system has none
// (POSIX): code pages 1251 and UTF-8 converted by the program's own tables,
// replacing as Windows does by default. It needs no operating-system call.

#include <array>
#include <cstdint>
#include <limits>

#include "host/code_page.h"
#include "host/platform.h"
#include "oracle/utf_encoding.h"

namespace host {

namespace {

using oracle::combine_surrogates;
using oracle::is_high_surrogate;
using oracle::is_low_surrogate;

// Windows-1251 bytes 0x80 to 0xFF as published by Microsoft. The undefined
// byte 0x98 decodes to U+0098 and U+0098 encodes back to it, as the Windows
// conversion functions do.
constexpr std::array<char16_t, 128> kCyrillicHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 0xC0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 0xC8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 0xD0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 0xD8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // 0xE0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // 0xE8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // 0xF0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // 0xF8
};

constexpr char16_t kReplacementCharacter = 0xFFFD;
constexpr char kDefaultCyrillicByte = '?';

// Collects a conversion's output under the Windows rules: with capacity 0 it
// only counts; otherwise it writes, and running out of room is a failure, as
// is a count beyond the range of int.
template <typename Unit>
class Output {
 public:
  Output(Unit* data, int capacity) : data_(data), capacity_(capacity) {}

  void put(Unit unit) {
    if (count_ == std::numeric_limits<int>::max()) {
      overflow_ = true;
      return;
    }
    if (capacity_ > 0) {
      if (count_ >= capacity_) {
        overflow_ = true;
        return;
      }
      data_[count_] = unit;
    }
    ++count_;
  }

  int result() const { return overflow_ ? 0 : count_; }

 private:
  Unit* data_;
  int capacity_;
  int count_ = 0;
  bool overflow_ = false;
};

// Decodes one UTF-8 sequence from the `size` (at least 1) bytes at `bytes`
// into `*code_point` and returns the number of bytes it used. An invalid or
// incomplete sequence gives U+FFFD for its longest valid start (at least one
// byte), so decoding goes on at the first byte that cannot continue it.
std::size_t decode_utf8(const unsigned char* bytes, std::size_t size, char32_t* code_point) {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  std::size_t continuation_count = 0;
  char32_t value = 0;
  unsigned char low = 0x80;  // range of the first continuation byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation_count = 1;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation_count = 2;
    value = lead & 0x0Fu;
    low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
    high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation_count = 3;
    value = lead & 0x07u;
    low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong forms
    high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
  } else {
    *code_point = kReplacementCharacter;
    return 1;
  }
  for (std::size_t i = 1; i <= continuation_count; ++i) {
    if (i >= size || bytes[i] < low || bytes[i] > high) {
      *code_point = kReplacementCharacter;
      return i;
    }
    value = (value << 6) | (bytes[i] & 0x3Fu);
    low = 0x80;
    high = 0xBF;
  }
  *code_point = value;
  return continuation_count + 1;
}

void put_utf16(char32_t code_point, Output<char16_t>& output) {
  if (code_point < 0x10000) {
    output.put(static_cast<char16_t>(code_point));
    return;
  }
  code_point -= 0x10000;
  output.put(static_cast<char16_t>(0xD800 + (code_point >> 10)));
  output.put(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
}

void put_utf8(char32_t code_point, Output<char>& output) {
  oracle::encode_utf8(code_point, [&output](char byte) { output.put(byte); });
}

char encode_cyrillic(char16_t unit) {
  if (unit < 0x80) {
    return static_cast<char>(unit);
  }
  for (std::size_t i = 0; i < kCyrillicHigh.size(); ++i) {
    if (kCyrillicHigh[i] == unit) {
      return static_cast<char>(0x80 + i);
    }
  }
  return kDefaultCyrillicByte;
}

}  // namespace

int multi_byte_to_wide(std::uint32_t code_page, const char* input, int input_length,
                       char16_t* output, int output_length) {
  if (input_length < 0 || output_length < 0) {
    return 0;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(input);
  const auto size = static_cast<std::size_t>(input_length);
  Output<char16_t> wide(output, output_length);
  if (code_page == kCodePageCyrillic) {
    for (std::size_t i = 0; i < size; ++i) {
      wide.put(bytes[i] < 0x80 ? char16_t{bytes[i]} : kCyrillicHigh[bytes[i] - 0x80]);
    }
  } else if (code_page == kCodePageUtf8) {
    for (std::size_t i = 0; i < size;) {
      char32_t code_point = 0;
      i += decode_utf8(bytes + i, size - i, &code_point);
      put_utf16(code_point, wide);
    }
  } else {
    return 0;
  }
  return wide.result();
}

int wide_to_multi_byte(std::uint32_t code_page, const char16_t* input, int input_length,
                       char* output, int output_length) {
  if (input_length < 0 || output_length < 0) {
    return 0;
  }
  const auto size = static_cast<std::size_t>(input_length);
  Output<char> bytes(output, output_length);
  if (code_page == kCodePageCyrillic) {
    // One byte per code unit: a character outside the BMP gives two defaults.
    for (std::size_t i = 0; i < size; ++i) {
      bytes.put(encode_cyrillic(input[i]));
    }
  } else if (code_page == kCodePageUtf8) {
    for (std::size_t i = 0; i < size; ++i) {
      char32_t code_point = input[i];
      if (is_high_surrogate(input[i]) && i + 1 < size && is_low_surrogate(input[i + 1])) {
        code_point = combine_surrogates(code_point, input[i + 1]);
        ++i;
      } else if (is_high_surrogate(input[i]) || is_low_surrogate(input[i])) {
        code_point = kReplacementCharacter;
      }
      put_utf8(code_point, bytes);
    }
  } else {
    return 0;
  }
  return bytes.result();
}

}  // namespace host
