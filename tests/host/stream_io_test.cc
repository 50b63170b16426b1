// read_exact and write_all on real pipes standing in for the game's channel.

#include "host/stream_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/platform.h"
#include "tests/host/read_all.h"
#include "tests/host/redirected_stream.h"

namespace host {
namespace {

const std::string kRequest = "0123456789abcdefghijKLMNO";  // 25 bytes

// Writes `data` into `fd` in pieces of the given sizes, pausing before each
// so that a waiting reader sees the pieces one by one.
std::thread deliver(int fd, std::string data, std::vector<std::size_t> pieces) {
  return std::thread([fd, data = std::move(data), pieces = std::move(pieces)] {
    std::size_t offset = 0;
    for (const std::size_t piece : pieces) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(write(fd, data.data() + offset, piece), static_cast<ssize_t>(piece));
      offset += piece;
    }
  });
}

TEST(ReadExact, AssemblesPiecesInOrder) {
  const std::vector<std::vector<std::size_t>> deliveries = {
      {20}, {7, 13}, {10, 1, 9}, std::vector<std::size_t>(20, 1)};
  for (const auto& pieces : deliveries) {
    RedirectedStream input(0);
    std::thread game = deliver(input.far_end(), kRequest.substr(0, 20), pieces);
    std::string buffer(20, '\0');
    EXPECT_TRUE(read_exact(buffer.data(), 20)) << pieces.size() << " pieces";
    EXPECT_EQ(buffer, kRequest.substr(0, 20));
    game.join();
  }
}

TEST(ReadExact, ReadsNothingBeyondTheCount) {
  RedirectedStream input(0);
  ASSERT_EQ(write(input.far_end(), kRequest.data(), kRequest.size()),
            static_cast<ssize_t>(kRequest.size()));
  input.close_far_end();
  std::string header(20, '\0');
  std::string question(5, '\0');
  char after = 0;
  EXPECT_TRUE(read_exact(header.data(), 20));
  EXPECT_TRUE(read_exact(question.data(), 5));
  EXPECT_FALSE(read_exact(&after, 1));  // the input has ended
  EXPECT_EQ(header + question, kRequest);
}

TEST(ReadExact, FailsWhenTheInputEndsPartway) {
  RedirectedStream input(0);
  std::thread game = deliver(input.far_end(), kRequest.substr(0, 10), {4, 6});
  game.join();
  input.close_far_end();
  std::string buffer(20, '\0');
  EXPECT_FALSE(read_exact(buffer.data(), 20));
  EXPECT_EQ(buffer.substr(0, 10), kRequest.substr(0, 10));
}

// A signal handler installed without SA_RESTART, so that a signal breaks
// a blocked read, write or poll with EINTR.
void install_interrupting_handler() {
  struct sigaction action = {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
}

void interrupt(pthread_t thread) {
  EXPECT_EQ(pthread_kill(thread, SIGUSR1), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The game may hand over pipes in non-blocking mode: the stream functions
// still wait for the peer, through signals, and leave the mode alone.
TEST(StreamIo, WaitsOnSlowPeersThroughSignalsInEitherMode) {
  install_interrupting_handler();
  const pthread_t self = pthread_self();
  for (const bool non_blocking : {false, true}) {
    SCOPED_TRACE(non_blocking ? "non-blocking" : "blocking");
    {
      RedirectedStream input(0);
      if (non_blocking) {
        ASSERT_EQ(fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK), 0);
      }
      std::thread game([&] {
        for (const auto& [offset, size] : {std::pair{0, 7}, std::pair{7, 13}}) {
          interrupt(self);
          EXPECT_EQ(write(input.far_end(), kRequest.data() + offset, size), size);
        }
      });
      std::string buffer(20, '\0');
      EXPECT_TRUE(read_exact(buffer.data(), 20));
      EXPECT_EQ(buffer, kRequest.substr(0, 20));
      EXPECT_EQ((fcntl(0, F_GETFL) & O_NONBLOCK) != 0, non_blocking);
      game.join();
    }
    {
      // Several times what the pipe holds, taken by a reader that pauses.
      std::string frames;
      while (frames.size() < 256 * 1024) {
        frames += kRequest;
      }
      RedirectedStream output(1);
      if (non_blocking) {
        ASSERT_EQ(fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK), 0);
      }
      std::string received;
      std::thread game([&] {
        char chunk[16384];
        ssize_t count;
        do {
          interrupt(self);
          count = read(output.far_end(), chunk, sizeof chunk);
          received.append(chunk, count > 0 ? static_cast<std::size_t>(count) : 0);
        } while (count > 0);
      });
      const bool written = write_all(frames.data(), static_cast<std::int32_t>(frames.size()));
      const bool still_non_blocking = (fcntl(1, F_GETFL) & O_NONBLOCK) != 0;
      output.restore();
      game.join();
      EXPECT_TRUE(written);
      EXPECT_TRUE(received == frames) << received.size() << " of " << frames.size() << " bytes";
      EXPECT_EQ(still_non_blocking, non_blocking);
    }
  }
}

TEST(StreamIo, CountZeroTouchesNoStream) {
  // Both streams closed: any read or write would fail.
  std::fflush(stdout);
  const int saved_input = dup(0);
  const int saved_output = dup(1);
  close(0);
  close(1);
  char byte = 'x';
  const bool read_none = read_exact(&byte, 0);
  const bool wrote_none = write_all(&byte, 0);
  const bool read_one = read_exact(&byte, 1);
  const bool wrote_one = write_all(&byte, 1);
  dup2(saved_input, 0);
  dup2(saved_output, 1);
  close(saved_input);
  close(saved_output);
  EXPECT_TRUE(read_none);
  EXPECT_TRUE(wrote_none);
  EXPECT_FALSE(read_one);
  EXPECT_FALSE(wrote_one);
}

void set_non_blocking(int fd) { ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0); }

// Writes to standard output, set non-blocking, until its pipe is full.
void fill_standard_output() {
  set_non_blocking(1);
  const std::string chunk(4096, 'x');
  while (write(1, chunk.data(), chunk.size()) > 0) {
  }
  ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
}

double processor_seconds() {
  timespec now = {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A non-blocking stream that is not ready is waited on, not asked again and
// again: while the peer keeps the call waiting, the process spends next to no
// processor time.
TEST(StreamIo, WaitsForAPausingPeerWithoutSpinning) {
  constexpr auto kPause = std::chrono::milliseconds(500);
  constexpr double kMostSeconds = 0.1;
  {
    SCOPED_TRACE("reading");
    RedirectedStream input(0);
    set_non_blocking(0);
    std::thread game([&] {
      std::this_thread::sleep_for(kPause);
      EXPECT_EQ(write(input.far_end(), kRequest.data(), 20), 20);
    });
    std::string buffer(20, '\0');
    const double before = processor_seconds();
    const bool read = read_exact(buffer.data(), 20);
    const double spent = processor_seconds() - before;
    game.join();
    EXPECT_TRUE(read);
    EXPECT_LT(spent, kMostSeconds);
  }
  {
    SCOPED_TRACE("writing");
    RedirectedStream output(1);
    fill_standard_output();
    std::string received;
    std::thread game([&] {
      std::this_thread::sleep_for(kPause);
      received = read_all(output.far_end());
    });
    const double before = processor_seconds();
    const bool written = write_all(kRequest.data(), static_cast<std::int32_t>(kRequest.size()));
    const double spent = processor_seconds() - before;
    output.restore();
    game.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(received.substr(received.size() - kRequest.size()), kRequest);
    EXPECT_LT(spent, kMostSeconds);
  }
}

// A game that leaves while a read waits for its request, or while a write
// waits for room, ends the call with false, in either mode. The call runs in
// a child process, so that one that went on waiting fails the test instead of
// hanging it.
TEST(StreamIo, FailsWhenThePeerLeavesWhileTheCallWaits) {
  set_failure_modes();  // the write must fail, not end the process by SIGPIPE
  for (const int fd : {0, 1}) {
    for (const bool non_blocking : {false, true}) {
      SCOPED_TRACE(std::string(fd == 0 ? "reading, " : "writing, ") +
                   (non_blocking ? "non-blocking" : "blocking"));
      RedirectedStream stream(fd);
      if (fd == 1) {
        fill_standard_output();
      }
      const int flags = fcntl(fd, F_GETFL);
      ASSERT_EQ(fcntl(fd, F_SETFL, non_blocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(stream.far_end());
        std::string buffer(20, '\0');
        const bool done =
            fd == 0 ? read_exact(buffer.data(), 20)
                    : write_all(kRequest.data(), static_cast<std::int32_t>(kRequest.size()));
        _exit(done ? 1 : 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the call comes to wait
      stream.close_far_end();
      int status = 0;
      pid_t ended = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
      }
      stream.restore();
      EXPECT_EQ(ended, child) << "the call still waits after the game left";
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "the call reported success, or the process was killed: " << status;
    }
  }
}

}  // namespace
}  // namespace host
