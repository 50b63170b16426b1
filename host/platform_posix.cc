// The host link's operating-system layer on POSIX systems (Linux): standard
// streams through read(2) and write(2) and the executable's folder from
// /proc/self/exe. The code page conversion is in code_page_codec.cc.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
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

// Runs `attempt`, one read(2) or write(2) on `fd`, until it transfers or fails
// for good: again when interrupted, and after waiting for `events` when the
// descriptor is non-blocking and not ready.
template <typename Attempt>
bool transfer(int fd, short events, Attempt attempt, std::uint32_t* transferred) {
  for (;;) {
    const ssize_t result = attempt();
    if (result >= 0) {
      *transferred = static_cast<std::uint32_t>(result);
      return true;
    }
    if (errno == EINTR) {
      continue;
    }
    if (!would_block(errno) || !wait_until_ready(fd, events)) {
      return false;
    }
  }
}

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
  return transfer(
      STDIN_FILENO, POLLIN, [&] { return read(STDIN_FILENO, buffer, count); }, transferred);
}

bool write_stdout(const void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  return transfer(
      frame_output, POLLOUT, [&] { return write(frame_output, buffer, count); }, transferred);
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
