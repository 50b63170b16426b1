#ifndef TESTS_HOST_REDIRECTED_STREAM_H_
#define TESTS_HOST_REDIRECTED_STREAM_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace host {

// Points standard input (fd 0) or standard output (fd 1) at a fresh pipe for
// the life of the object: the test writes the program's input into far_end(),
// or collects the program's output from it. Assertions must wait for
// restore() when standard output is redirected, or their messages would land
// in the pipe.
class RedirectedStream {
 public:
  explicit RedirectedStream(int fd) : fd_(fd) {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int near_end = fd == STDIN_FILENO ? ends[0] : ends[1];
    far_end_ = fd == STDIN_FILENO ? ends[1] : ends[0];
    std::fflush(stdout);
    saved_ = dup(fd);
    dup2(near_end, fd);
    close(near_end);
  }

  ~RedirectedStream() {
    take_output();
    close_far_end();
  }

  RedirectedStream(const RedirectedStream&) = delete;
  RedirectedStream& operator=(const RedirectedStream&) = delete;

  int far_end() const { return far_end_; }

  void close_far_end() {
    if (far_end_ >= 0) {
      close(far_end_);
      far_end_ = -1;
    }
  }

  // Puts the original stream back; the program's end of the pipe closes.
  void restore() {
    if (saved_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
      saved_ = -1;
    }
  }

  // Starts reading everything that the program writes to standard output, so
  // that no write waits for room in the pipe.
  void start_collecting() {
    collector_ = std::thread([this] {
      char chunk[4096];
      ssize_t count;
      while ((count = read(far_end_, chunk, sizeof(chunk))) > 0) {
        collected_.append(chunk, static_cast<std::size_t>(count));
      }
    });
  }

  // Restores standard output and returns everything collected from it.
  std::string take_output() {
    restore();
    if (collector_.joinable()) {
      collector_.join();
    }
    return collected_;
  }

 private:
  int fd_;
  int saved_ = -1;
  int far_end_ = -1;
  std::thread collector_;
  std::string collected_;
};

}  // namespace host

#endif  // TESTS_HOST_REDIRECTED_STREAM_H_
