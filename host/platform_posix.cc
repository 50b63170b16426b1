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

// Where the frames go: standard output itself until prepare_process takes a
// private copy of it.
int frame_output = STDOUT_FILENO;

bool is_open(int fd) { return fcntl(fd, F_GETFD) >= 0 || errno != EBADF; }

// Points `fd` at the null device, for reading and writing; leaves it alone
// when the null device cannot be opened.
void point_at_null_device(int fd) {
  const int null_device = open("/dev/null", O_RDWR);
  if (null_device >= 0 && null_device != fd) {
    dup2(null_device, fd);
    close(null_device);
  }
}

// A closed standard descriptor is a hole that the next open(2) fills: a data
// file in standard error's place would take the library's diagnostics, and a
// pipe of ours in it a debugger's output. Each hole is filled with the null
// device, lowest first, as open(2) hands them out.
void fill_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!is_open(fd)) {
      point_at_null_device(fd);
    }
  }
}

// Moves the frames to a private copy of standard output, above the standard
// descriptors and closed on exec, and points descriptor 1 at standard error,
// so that nothing but the frames reaches the game's standard output.
void keep_standard_output_for_frames() {
  const int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (copy < 0) {
    return;  // no descriptor to spare: the frames stay on descriptor 1
  }
  frame_output = copy;
  // Descriptor 1 stays open either way, or a file opened later would take it.
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    point_at_null_device(STDOUT_FILENO);
  }
}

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

void prepare_process() {
  set_failure_modes();
  const bool output_given = is_open(STDOUT_FILENO);
  fill_closed_standard_descriptors();
  if (!output_given) {
    // The game gave the process no standard output. Descriptor 1 now holds
    // the null device only so that no file takes its number; the frames fail
    // as writes to a closed stream do, so the program ends as it would had
    // the game closed its end.
    frame_output = -1;
    return;
  }
  keep_standard_output_for_frames();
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
