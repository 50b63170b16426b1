// The host link's operating-system layer on POSIX systems (Linux): standard
// streams through read(2) and write(2) and the executable's folder from
// /proc/self/exe. The code page conversion is in code_page_codec.cc.

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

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

bool read_stdin(void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  ssize_t result;
  do {
    result = read(STDIN_FILENO, buffer, count);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    return false;
  }
  *transferred = static_cast<std::uint32_t>(result);
  return true;
}

bool write_stdout(const void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  ssize_t result;
  do {
    result = write(STDOUT_FILENO, buffer, count);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    return false;
  }
  *transferred = static_cast<std::uint32_t>(result);
  return true;
}

std::optional<std::filesystem::path> executable_directory() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) {
    return std::nullopt;
  }
  return executable.parent_path();
}

}  // namespace host
