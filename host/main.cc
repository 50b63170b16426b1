// The oracle's process: start-up checks, the one engine, and the loop that
// serves the game's requests over standard input and standard output. The
// process ends only by returning its exit code from main, with the engine
// destroyed first; standard output carries reply frames and nothing else.

#include <array>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "host/channel_text.h"
#include "host/cpu_support.h"
#include "host/exit_code.h"
#include "host/platform.h"
#include "host/reply.h"
#include "host/request.h"
#include "oracle/tarot_oracle.h"

#ifdef __AVX__
#error "main.cc runs before the AVX test and must be compiled without AVX"
#endif

namespace {

constexpr char kNoAvxMessage[] = "This local model requires an AVX-capable CPU and OS.";

// Answers one well-formed request with one reply. When converting the
// question, answering it or writing the answer fails, the engine forgets the
// conversation and the failure's message goes out as an error reply. Returns
// false when the reply could not be written. A failure while the error reply
// is made passes to the caller.
bool answer_request(oracle::TarotOracle& engine, const std::string& question,
                    const std::array<oracle::CardDraw, 3>& cards) {
  try {
    const oracle::OracleAnswer answer = engine.answer(host::question_text(question), cards);
    const host::ReplyStatus status =
        answer.complete ? host::ReplyStatus::Complete : host::ReplyStatus::Truncated;
    return host::write_reply(status, answer.text);
  } catch (const std::exception& failure) {
    engine.reset();
    return host::write_reply(host::ReplyStatus::Error, failure.what());
  }
}

// Serves requests one at a time, each read only after the previous reply was
// written, until the input ends or a request is malformed. Returns the exit
// code; failures outside a single request's handling pass to the caller.
int serve_requests(oracle::TarotOracle& engine) {
  host::OracleRequest request;
  for (;;) {
    switch (host::read_request(&request)) {
      case host::RequestStatus::Valid:
        break;
      case host::RequestStatus::ChannelClosed:
        return host::kExitChannelClosed;
      case host::RequestStatus::Malformed:
        return host::kExitMalformedRequest;
    }
    if (!answer_request(engine, request.question, request.cards)) {
      return host::kExitChannelClosed;
    }
  }
}

// Builds the engine beside the executable, announces it and serves requests.
// Returns the exit code; failures pass to the caller, the engine destroyed.
int run() {
  std::optional<std::filesystem::path> folder = host::executable_directory();
  if (!folder) {
    return host::kExitStartupFailed;  // with no reply at all
  }
  oracle::TarotOracle engine(*folder);
  folder.reset();
  if (!host::write_reply(host::ReplyStatus::Ready, "")) {
    return host::kExitChannelClosed;
  }
  return serve_requests(engine);
}

}  // namespace

int main() {
  host::prepare_process();
  if (!host::cpu_supports_avx()) {
    // Exit code 1 whether or not the game receives the reply.
    host::write_reply(host::ReplyStatus::Error, kNoAvxMessage);
    return host::kExitStartupFailed;
  }
  try {
    return run();
  } catch (const std::exception& failure) {
    host::write_reply(host::ReplyStatus::Error, failure.what());
    return host::kExitStartupFailed;
  }
}
