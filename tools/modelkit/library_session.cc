/*
 * Wraps a tool's work in the library's back-end lifetime and turns a thrown std::exception into a
 * message and exit status 1.
 */
#include "tools/modelkit/library_session.h"

#include <cstdio>
#include <exception>

#include <llama.h>

namespace modelkit {
namespace {

void errors_only(ggml_log_level level, const char* text, void* /*user_data*/) {
  if (level == GGML_LOG_LEVEL_ERROR) {
    std::fputs(text, stderr);
  }
}

}  // namespace

int run_with_library(const std::string& tool, const std::function<void()>& work) {
  llama_log_set(errors_only, nullptr);
  llama_backend_init();
  int status = 0;
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", tool.c_str(), e.what());
    status = 1;
  }
  // Reached after success and after a caught std::exception alike.
  llama_backend_free();
  return status;
}

}  // namespace modelkit
