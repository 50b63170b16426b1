// A probe linked into a benchmark build of the program (tarot-oracle-probe):
// the linker routes the program's calls of a few library functions through
// the wrappers below (-Wl,--wrap=NAME), which time them and count the tokens
// decoded, then call the library. The program itself is unchanged.
//
// It writes to standard error, after start-up:
//   oracle-probe load_ms=L context_ms=C
// and for each request, when the next one starts or the process ends:
//   oracle-probe request=K kept=R prompt_tokens=P prompt_decodes=D prompt_ms=M
//                answer_tokens=A answer_ms=G decode_ms=E sample_ms=S
// (one line). A request starts when the program trims the memory to the R
// prompt tokens it keeps; its prompt phase runs to the last decode before the
// first token is sampled, its answer phase from there to its last decode.

#include <chrono>
#include <cstdio>

#include <llama.h>

extern "C" {
llama_model* __real_llama_model_load_from_file(const char* path, llama_model_params params);
llama_context* __real_llama_init_from_model(llama_model* model, llama_context_params params);
bool __real_llama_memory_seq_rm(llama_memory_t memory, llama_seq_id sequence, llama_pos first,
                                llama_pos last);
std::int32_t __real_llama_decode(llama_context* context, llama_batch batch);
llama_token __real_llama_sampler_sample(llama_sampler* sampler, llama_context* context,
                                        std::int32_t index);
}

namespace {

using Clock = std::chrono::steady_clock;

double to_milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

class Probe {
 public:
  ~Probe() { report(); }

  void loaded(Clock::duration d) { load_ = d; }
  void context_created(Clock::duration d) {
    std::fprintf(stderr, "oracle-probe load_ms=%.1f context_ms=%.1f\n", to_milliseconds(load_),
                 to_milliseconds(d));
  }

  void request_starts(llama_pos kept, Clock::time_point now) {
    report();
    request_ = Request{};
    request_.kept = kept;
    request_.start = now;
    request_.prompt_end = now;
    ++count_;
  }

  void decoded(std::int32_t tokens, Clock::time_point start, Clock::time_point end) {
    if (count_ == 0) {
      return;
    }
    if (request_.answering) {
      request_.answer_tokens += tokens;
      request_.decode += end - start;
      request_.answer_end = end;
    } else {
      request_.prompt_tokens += tokens;
      ++request_.prompt_decodes;
      request_.prompt_end = end;
    }
  }

  void sampled(Clock::time_point start, Clock::time_point end) {
    if (count_ == 0) {
      return;
    }
    if (!request_.answering) {
      request_.answering = true;
      request_.answer_start = start;
      request_.answer_end = end;
    }
    request_.sample += end - start;
  }

 private:
  struct Request {
    llama_pos kept = 0;
    bool answering = false;
    std::int64_t prompt_tokens = 0;
    std::int64_t prompt_decodes = 0;
    std::int64_t answer_tokens = 0;
    Clock::time_point start, prompt_end, answer_start, answer_end;
    Clock::duration decode{}, sample{};
  };

  void report() const {
    if (count_ == 0) {
      return;
    }
    std::fprintf(stderr,
                 "oracle-probe request=%d kept=%d prompt_tokens=%lld prompt_decodes=%lld "
                 "prompt_ms=%.1f answer_tokens=%lld answer_ms=%.1f decode_ms=%.1f sample_ms=%.1f\n",
                 count_, static_cast<int>(request_.kept),
                 static_cast<long long>(request_.prompt_tokens),
                 static_cast<long long>(request_.prompt_decodes),
                 to_milliseconds(request_.prompt_end - request_.start),
                 static_cast<long long>(request_.answer_tokens),
                 to_milliseconds(request_.answer_end - request_.answer_start),
                 to_milliseconds(request_.decode), to_milliseconds(request_.sample));
  }

  Clock::duration load_{};
  int count_ = 0;
  Request request_;
};

Probe& the_probe() {
  static Probe probe;
  return probe;
}

}  // namespace

extern "C" {

llama_model* __wrap_llama_model_load_from_file(const char* path, llama_model_params params) {
  const Clock::time_point start = Clock::now();
  llama_model* model = __real_llama_model_load_from_file(path, params);
  the_probe().loaded(Clock::now() - start);
  return model;
}

llama_context* __wrap_llama_init_from_model(llama_model* model, llama_context_params params) {
  const Clock::time_point start = Clock::now();
  llama_context* context = __real_llama_init_from_model(model, params);
  the_probe().context_created(Clock::now() - start);
  return context;
}

bool __wrap_llama_memory_seq_rm(llama_memory_t memory, llama_seq_id sequence, llama_pos first,
                                llama_pos last) {
  const Clock::time_point start = Clock::now();
  const bool trimmed = __real_llama_memory_seq_rm(memory, sequence, first, last);
  // When the memory cannot be trimmed, the program clears it and keeps nothing.
  the_probe().request_starts(trimmed ? first : 0, start);
  return trimmed;
}

std::int32_t __wrap_llama_decode(llama_context* context, llama_batch batch) {
  const Clock::time_point start = Clock::now();
  const std::int32_t result = __real_llama_decode(context, batch);
  the_probe().decoded(batch.n_tokens, start, Clock::now());
  return result;
}

llama_token __wrap_llama_sampler_sample(llama_sampler* sampler, llama_context* context,
                                        std::int32_t index) {
  const Clock::time_point start = Clock::now();
  const llama_token token = __real_llama_sampler_sample(sampler, context, index);
  the_probe().sampled(start, Clock::now());
  return token;
}

}  // extern "C"
