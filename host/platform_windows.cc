// The host link's operating-system layer on Windows: the standard handles,
// the module file name, the error mode and the system's code page conversion.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/platform.h"
#include "host/windows_parent_folder.h"

#ifdef __AVX__
#error "platform_windows.cc runs before the AVX test and must be compiled without AVX"
#endif

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

namespace host {

namespace {

// Units of the module path buffer: the longest path the system can return.
constexpr DWORD kModulePathCapacity = 32768;

}  // namespace

void set_failure_modes() {
  constexpr UINT kNoDialogs =
      SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
  static_assert(kNoDialogs == 0x8003);
  // Replaces whatever mode the process inherited.
  SetErrorMode(kNoDialogs);
}

// Only the failure modes on Windows. The library writes its diagnostics and
// its abort message to standard error, and its abort handler starts no
// debugger here (its backtrace is empty on Windows), so nothing but the frames
// reaches standard output. Nothing opened later takes the place of a missing
// standard stream: its handle reads as null, which no new handle can be, and
// the C runtime keeps its descriptors 0 to 2 taken even with no handle behind
// them.
void prepare_process() { set_failure_modes(); }

bool read_stdin(void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  DWORD done = 0;
  // The handle is asked for anew each time, neither held nor tested: an
  // unusable one makes the read fail.
  const BOOL ok = ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, count, &done, nullptr);
  *transferred = done;
  return ok != FALSE;
}

bool write_stdout(const void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  DWORD done = 0;
  const BOOL ok = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, count, &done, nullptr);
  *transferred = done;
  return ok != FALSE;
}

std::optional<std::filesystem::path> executable_directory() {
  std::vector<wchar_t> buffer(kModulePathCapacity, L'\0');
  if (GetModuleFileNameW(nullptr, buffer.data(), kModulePathCapacity) == 0) {
    return std::nullopt;
  }
  // A result equal to the capacity is accepted too: the path is whatever
  // precedes the first zero unit.
  const auto end = std::find(buffer.begin(), buffer.end(), L'\0');
  const std::u16string path(buffer.begin(), end);
  const std::u16string folder = windows_parent_folder(path);
  return std::filesystem::path(std::wstring(folder.begin(), folder.end()));
}

int multi_byte_to_wide(std::uint32_t code_page, const char* input, int input_length,
                       char16_t* output, int output_length) {
  return MultiByteToWideChar(code_page, 0, input, input_length, reinterpret_cast<wchar_t*>(output),
                             output_length);
}

int wide_to_multi_byte(std::uint32_t code_page, const char16_t* input, int input_length,
                       char* output, int output_length) {
  return WideCharToMultiByte(code_page, 0, reinterpret_cast<const wchar_t*>(input), input_length,
                             output, output_length, nullptr, nullptr);
}

}  // namespace host
