// Standard output carries the frames alone, however the game hands over the
// standard streams, and even when the library fails hard and a debugger that
// it starts inherits them. Checked on the real program after its ready frame,
// and on a stand-in that starts up the same way and then makes the library
// abort.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/read_all.h"
#include "tests/oracle/temp_folder.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(30);
const std::string kReadyFrame("FCR1\0\0\0\0\0\0\0\0", 12);

// How the game hands over standard output and standard error; standard input
// is always a pipe.
struct StartCondition {
  const char* name;
  bool output_closed;
  bool error_closed;
};

constexpr StartCondition kStartConditions[] = {
    {"standard error a pipe", false, false},
    {"standard error closed", false, true},
    {"standard output and error closed", true, true},
};

std::string pipe_name(int fd) {
  struct stat status = {};
  EXPECT_EQ(fstat(fd, &status), 0);
  return "pipe:[" + std::to_string(status.st_ino) + "]";
}

// Reads `count` bytes, or what arrives before the end of input or the deadline.
std::string read_within_deadline(int fd, std::size_t count) {
  const Clock::time_point deadline = Clock::now() + kDeadline;
  std::string data;
  while (data.size() < count && Clock::now() < deadline) {
    pollfd entry = {fd, POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) {
      continue;
    }
    char chunk[64];
    const ssize_t got = read(fd, chunk, std::min(sizeof chunk, count - data.size()));
    if (got <= 0) {
      break;
    }
    data.append(chunk, static_cast<std::size_t>(got));
  }
  return data;
}

bool has_ended(pid_t pid) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Waits until the process's main thread is blocked in read(2) on standard
// input: the program, waiting for a request. False when the process ends or
// the deadline passes first.
bool waits_for_input(pid_t pid) {
  const std::string file = "/proc/" + std::to_string(pid) + "/syscall";
  const Clock::time_point deadline = Clock::now() + kDeadline;
  while (Clock::now() < deadline && !has_ended(pid)) {
    std::ifstream in(file);
    std::string number;
    std::string first_argument;
    if (in >> number >> first_argument && number == "0" && first_argument == "0x0") {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct Descriptor {
  std::string target;  // what /proc shows the descriptor refers to
  bool close_on_exec = false;
};

// The descriptors that the process holds, by number.
std::map<int, Descriptor> descriptors_of(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::map<int, Descriptor> held;
  for (const auto& entry : std::filesystem::directory_iterator(proc / "fd")) {
    std::error_code gone;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), gone);
    if (gone) {
      continue;
    }
    const std::string fd = entry.path().filename().string();
    std::ifstream info(proc / "fdinfo" / fd);
    std::string line;
    unsigned long flags = 0;
    while (std::getline(info, line)) {
      if (line.rfind("flags:", 0) == 0) {
        flags = std::stoul(line.substr(6), nullptr, 8);
      }
    }
    held[std::stoi(fd)] = {target.string(), (flags & O_CLOEXEC) != 0};
  }
  return held;
}

// A program started with a pipe on standard input and, unless the condition
// closes them, pipes on standard output (the frame pipe) and standard error.
// Standard error is collected as it comes.
class Started {
 public:
  Started(const char* program, const StartCondition& condition, const std::string& path_variable,
          const char* argument = nullptr)
      : condition_(condition) {
    int input[2];
    int frames[2] = {-1, -1};
    int errors[2] = {-1, -1};
    EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
    if (!condition.output_closed) {
      EXPECT_EQ(pipe2(frames, O_CLOEXEC), 0);
      frame_pipe_ = pipe_name(frames[0]);
    }
    if (!condition.error_closed) {
      EXPECT_EQ(pipe2(errors, O_CLOEXEC), 0);
      error_pipe_ = pipe_name(errors[0]);
    }
    input_pipe_ = pipe_name(input[0]);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], 0);
      frames[1] >= 0 ? dup2(frames[1], 1) : close(1);
      errors[1] >= 0 ? dup2(errors[1], 2) : close(2);
      char* const argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
      char* const envp[] = {const_cast<char*>(path_variable.c_str()), nullptr};
      execve(program, argv, envp);
      _exit(127);
    }
    EXPECT_GT(pid_, 0);
    close(input[0]);
    input_ = input[1];
    frames_ = frames[0];
    for (const int unused : {frames[1], errors[1]}) {
      if (unused >= 0) {
        close(unused);
      }
    }
    if (errors[0] >= 0) {
      drain_ = std::thread([this, fd = errors[0]] {
        errors_ = read_all(fd);
        close(fd);
      });
    }
  }

  ~Started() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    close_input();
    if (frames_ >= 0) {
      close(frames_);
    }
  }

  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& frame_pipe() const { return frame_pipe_; }

  // The ready frame, or what came before the end or the deadline.
  std::string ready_frame() { return read_within_deadline(frames_, kReadyFrame.size()); }

  void send(char byte) { EXPECT_EQ(write(input_, &byte, 1), 1); }

  void close_input() {
    if (input_ >= 0) {
      close(input_);
      input_ = -1;
    }
  }

  // Waits for the end; returns the wait status, with the rest of standard
  // output and what standard error received.
  int wait(std::string* frames = nullptr, std::string* errors = nullptr) {
    std::string rest = frames_ >= 0 ? read_all(frames_) : "";
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    if (drain_.joinable()) {
      drain_.join();
    }
    if (frames != nullptr) {
      *frames = std::move(rest);
    }
    if (errors != nullptr) {
      *errors = errors_;
    }
    return status;
  }

  // After start-up: no hole among the standard descriptors, standard input is
  // the game's pipe, descriptor 1 writes where standard error does, and the
  // frame pipe is held only above the standard descriptors, closed on exec.
  void expect_standard_output_set_aside() {
    ASSERT_TRUE(waits_for_input(pid_)) << "the program did not come to wait for input";
    const std::map<int, Descriptor> held = descriptors_of(pid_);
    for (int fd = 0; fd <= 2; ++fd) {
      ASSERT_EQ(held.count(fd), 1U) << "descriptor " << fd << " is closed";
    }
    EXPECT_EQ(held.at(0).target, input_pipe_);
    EXPECT_EQ(held.at(2).target, condition_.error_closed ? "/dev/null" : error_pipe_);
    EXPECT_EQ(held.at(1).target, held.at(2).target);
    if (condition_.output_closed) {
      return;
    }
    int copies = 0;
    for (const auto& [fd, descriptor] : held) {
      if (descriptor.target == frame_pipe_) {
        ++copies;
        EXPECT_GE(fd, 3) << "the frame pipe is held at descriptor " << fd;
        EXPECT_TRUE(descriptor.close_on_exec) << "descriptor " << fd << " passes on exec";
      }
    }
    EXPECT_EQ(copies, 1);
  }

 private:
  StartCondition condition_;
  pid_t pid_ = -1;
  int input_ = -1;
  int frames_ = -1;
  std::string input_pipe_;
  std::string frame_pipe_;
  std::string error_pipe_;
  std::thread drain_;
  std::string errors_;
};

std::string search_path(const std::filesystem::path& first) {
  const char* const system_path = std::getenv("PATH");
  return "PATH=" + first.string() + ":" + (system_path ? system_path : "/usr/bin:/bin");
}

std::string file_content(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(FramesOnly, ProgramSetsStandardOutputAsideAtStartUp) {
  // Installed as a game ships it, with the fixture model that answers in English.
  const oracle::TempFolder install;
  const std::filesystem::path program = install.path() / "tarot-oracle";
  std::filesystem::copy_file(ORACLE_PROGRAM, program);
  for (const char* name : {"system-prompt.txt", "cards.txt"}) {
    install.write(name, file_content(std::filesystem::path(ORACLE_SAMPLE_DATA) / name));
  }
  install.write("models/fortune-qwen3-4b-q4_k_m.gguf",
                file_content(std::filesystem::path(ORACLE_FIXTURE_DIR) / "english.gguf"));

  for (const StartCondition& condition : kStartConditions) {
    SCOPED_TRACE(condition.name);
    Started oracle(program.c_str(), condition, "PATH=/usr/bin:/bin");
    if (condition.output_closed) {
      // No standard output, so no ready frame: the program ends with exit
      // code 0 without reading its input, as when the game closes its end.
      EXPECT_FALSE(waits_for_input(oracle.pid())) << "the program reads its input";
      std::string errors;
      const int status = oracle.wait(nullptr, &errors);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << errors;
      continue;
    }
    ASSERT_EQ(oracle.ready_frame(), kReadyFrame);
    oracle.expect_standard_output_set_aside();
    oracle.close_input();
    std::string frames;
    std::string errors;
    const int status = oracle.wait(&frames, &errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << errors;
    EXPECT_EQ(frames, "");
    if (!condition.error_closed) {
      EXPECT_NE(errors, "") << "the library logs the model load";
    }
  }
}

// Stands in for gdb and lldb: prints a marker and what descriptors it holds
// on its standard output.
constexpr char kDebugger[] =
    "#!/bin/sh\n"
    "echo stand-in debugger ran\n"
    "for f in /proc/$$/fd/*; do echo \"holds $(readlink \"$f\")\"; done\n";

TEST(FramesOnly, LibraryAbortNeverReachesTheFramePipe) {
  signal(SIGPIPE, SIG_IGN);  // a stand-in that ended early fails the test, not kills it
  const oracle::TempFolder bin;
  for (const char* name : {"gdb", "lldb"}) {
    std::filesystem::permissions(bin.write(name, kDebugger), std::filesystem::perms::owner_all);
  }
  for (const StartCondition& condition : kStartConditions) {
    SCOPED_TRACE(condition.name);
    Started stand_in(ORACLE_LIBRARY_ABORT, condition, search_path(bin.path()));
    if (!condition.output_closed) {
      ASSERT_EQ(stand_in.ready_frame(), kReadyFrame);
    }
    stand_in.expect_standard_output_set_aside();
    stand_in.send('!');
    std::string frames;
    std::string errors;
    const int status = stand_in.wait(&frames, &errors);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status << errors;
    EXPECT_EQ(frames, "") << "after the ready frame";
    if (!condition.error_closed) {
      EXPECT_NE(errors.find("GGML_ASSERT"), std::string::npos) << errors;
      EXPECT_NE(errors.find("stand-in debugger ran"), std::string::npos) << errors;
      EXPECT_EQ(errors.find(stand_in.frame_pipe()), std::string::npos)
          << "the debugger holds the frame pipe: " << errors;
    }
  }
}

// A game at its limit of open descriptors leaves none to set standard output
// aside with: the frames then stay on standard output.
TEST(FramesOnly, FramesStayOnStandardOutputWithNoDescriptorToSpare) {
  Started stand_in(ORACLE_LIBRARY_ABORT, kStartConditions[0], "PATH=/usr/bin:/bin",
                   "no-spare-descriptor");
  EXPECT_EQ(stand_in.ready_frame(), kReadyFrame);
  stand_in.close_input();
  std::string errors;
  const int status = stand_in.wait(nullptr, &errors);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << errors;
  EXPECT_EQ(errors.find("FCR1"), std::string::npos) << errors;
}

}  // namespace
}  // namespace host
