// Standard output carries the frames alone, even when the library fails hard
// and a debugger that it starts inherits the process's standard streams.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/oracle/temp_folder.h"

namespace host {
namespace {

std::string read_all(int fd) {
  std::string data;
  char chunk[4096];
  ssize_t count;
  while ((count = read(fd, chunk, sizeof chunk)) > 0) {
    data.append(chunk, static_cast<std::size_t>(count));
  }
  return data;
}

// Stands in for gdb and lldb: prints a marker and what descriptors it holds
// on its standard output.
constexpr char kDebugger[] =
    "#!/bin/sh\n"
    "echo stand-in debugger ran\n"
    "for f in /proc/$$/fd/*; do echo \"holds $(readlink \"$f\")\"; done\n";

TEST(FramesOnly, LibraryAbortReachesStandardErrorOnly) {
  const oracle::TempFolder bin;
  for (const char* name : {"gdb", "lldb"}) {
    std::filesystem::permissions(bin.write(name, kDebugger), std::filesystem::perms::owner_all);
  }
  const char* const system_path = std::getenv("PATH");
  const std::string path =
      "PATH=" + bin.path().string() + ":" + (system_path ? system_path : "/usr/bin:/bin");

  int frames[2];
  int errors[2];
  ASSERT_EQ(pipe2(frames, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
  struct stat frame_pipe = {};
  ASSERT_EQ(fstat(frames[0], &frame_pipe), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(frames[1], 1);
    dup2(errors[1], 2);
    char* const argv[] = {const_cast<char*>(ORACLE_LIBRARY_ABORT), nullptr};
    char* const envp[] = {const_cast<char*>(path.c_str()), nullptr};
    execve(ORACLE_LIBRARY_ABORT, argv, envp);
    _exit(127);
  }
  close(frames[1]);
  close(errors[1]);
  std::string standard_error;
  std::thread drain([&] { standard_error = read_all(errors[0]); });
  const std::string standard_output = read_all(frames[0]);
  drain.join();
  close(frames[0]);
  close(errors[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << standard_error;
  EXPECT_EQ(standard_output, std::string("FCR1\0\0\0\0\0\0\0\0", 12));
  EXPECT_NE(standard_error.find("GGML_ASSERT"), std::string::npos) << standard_error;
  EXPECT_NE(standard_error.find("stand-in debugger ran"), std::string::npos) << standard_error;
  // The debugger holds no copy of the frame pipe.
  const std::string frame_pipe_name = "pipe:[" + std::to_string(frame_pipe.st_ino) + "]";
  EXPECT_EQ(standard_error.find(frame_pipe_name), std::string::npos) << standard_error;
}

}  // namespace
}  // namespace host
