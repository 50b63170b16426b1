#ifndef TESTS_HOST_READ_ALL_H_
#define TESTS_HOST_READ_ALL_H_

#include <unistd.h>

#include <cstddef>
#include <string>

namespace host {

// Returns everything that arrives on `fd` until its end (or a failed read).
inline std::string read_all(int fd) {
  std::string data;
  char chunk[16384];
  ssize_t count;
  while ((count = read(fd, chunk, sizeof chunk)) > 0) {
    data.append(chunk, static_cast<std::size_t>(count));
  }
  return data;
}

}  // namespace host

#endif  // TESTS_HOST_READ_ALL_H_
