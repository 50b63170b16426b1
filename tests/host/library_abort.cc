// Starts up as the program does, sends the ready frame (which fails when
// standard output was closed at start, and is then ignored), waits for one byte of
// input (the test looks at its descriptors meanwhile), then makes the library
// fail hard: a broken assertion inside ggml, which prints its message and, on
// Linux, starts a debugger before it aborts the process.
//
// With the argument "no-spare-descriptor" it first lowers its limit of open
// descriptors to the three standard ones, as a game that leaves the process
// at its limit would.

#include <sys/resource.h>
#include <unistd.h>

#include <string_view>

#include "ggml.h"
#include "host/platform.h"
#include "host/reply.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "no-spare-descriptor") {
    const rlimit standard_only = {3, 3};
    if (setrlimit(RLIMIT_NOFILE, &standard_only) != 0) {
      return 1;
    }
  }
  host::prepare_process();
  host::write_reply(host::ReplyStatus::Ready, "");
  char go = 0;
  if (read(STDIN_FILENO, &go, 1) != 1) {
    return 1;
  }
  ggml_init_params params = {};
  params.mem_size = 4096;
  params.no_alloc = true;
  ggml_context* context = ggml_init(params);
  ggml_tensor* two = ggml_new_tensor_1d(context, GGML_TYPE_F32, 2);
  ggml_tensor* three = ggml_new_tensor_1d(context, GGML_TYPE_F32, 3);
  ggml_add(context, two, three);  // shapes that cannot be added
  return 0;
}
