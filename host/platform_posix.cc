// The host link's operating-system layer on POSIX systems (Linux): standard
// streams through read(2) and write(2), the executable's folder from
// /proc/self/exe, and code pages 1251 and UTF-8 converted by the program's own
// tables, replacing as Windows does by default.

#include <cpuid.h>
#include <errno.h>
#include <fcntl.h>
#include <immintrin.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "host/code_page.h"
#include "host/platform.h"

#ifdef __AVX__
#error "platform_posix.cc runs before the AVX test and must be compiled without AVX"
#endif

namespace host {

void set_failure_modes() {
  // No error dialogs exist here. Without this, a reply written after the game
  // closed its end of the pipe would kill the process by SIGPIPE instead of
  // failing the write and ending with exit code 0.
  signal(SIGPIPE, SIG_IGN);
}

namespace {

// Where the frames go: standard output itself until keep_standard_output_for_frames
// takes a private copy of it.
int frame_output = STDOUT_FILENO;

// Waits until `fd` is ready for `events`, with no time-out. The standard
// streams may come with O_NONBLOCK set by the game; a read or write that would
// block then waits here, so the channel behaves as a blocking pipe. The flag
// itself stays: the open pipe may be shared with the game's process.
bool wait_until_ready(int fd, short events) {
  pollfd entry = {fd, events, 0};
  int result;
  do {
    result = poll(&entry, 1, -1);
  } while (result < 0 && errno == EINTR);
  return result > 0;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

void keep_standard_output_for_frames() {
  // The copy sits above the three standard descriptors, so that a closed
  // standard input or error cannot end up holding it. When standard output is
  // closed there is no copy, and every frame fails as it would have.
  frame_output = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // Descriptor 1 must stay open: a file opened later could otherwise take it.
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0) {
      dup2(nowhere, STDOUT_FILENO);
      close(nowhere);
    } else {
      close(STDOUT_FILENO);
    }
  }
}

bool read_stdin(void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  for (;;) {
    const ssize_t result = read(STDIN_FILENO, buffer, count);
    if (result >= 0) {
      *transferred = static_cast<std::uint32_t>(result);
      return true;
    }
    if (errno == EINTR) {
      continue;
    }
    if (!would_block(errno) || !wait_until_ready(STDIN_FILENO, POLLIN)) {
      return false;
    }
  }
}

bool write_stdout(const void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  for (;;) {
    const ssize_t result = write(frame_output, buffer, count);
    if (result >= 0) {
      *transferred = static_cast<std::uint32_t>(result);
      return true;
    }
    if (errno == EINTR) {
      continue;
    }
    if (!would_block(errno) || !wait_until_ready(frame_output, POLLOUT)) {
      return false;
    }
  }
}

std::optional<std::filesystem::path> executable_directory() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) {
    return std::nullopt;
  }
  return executable.parent_path();
}

std::uint32_t cpuid_leaf1_ecx() {
  unsigned int eax = 0;
  unsigned int ebx = 0;
  unsigned int ecx = 0;
  unsigned int edx = 0;
  __cpuid_count(1, 0, eax, ebx, ecx, edx);
  return ecx;
}

__attribute__((target("xsave"))) std::uint64_t read_xcr0() { return _xgetbv(0); }

// ---- code pages -------------------------------------------------------------------------------

namespace {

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
  if (code_point < 0x80) {
    output.put(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    output.put(static_cast<char>(0xC0 | (code_point >> 6)));
    output.put(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    output.put(static_cast<char>(0xE0 | (code_point >> 12)));
    output.put(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    output.put(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    output.put(static_cast<char>(0xF0 | (code_point >> 18)));
    output.put(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    output.put(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    output.put(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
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

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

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
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (input[i + 1] - 0xDC00);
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
