#include "tests/oracle/library_probe.h"

namespace oracle {

LibraryProbe& probe() {
  static LibraryProbe instance;
  return instance;
}

}  // namespace oracle

// The names the linker gives the wrapped and the real functions.
extern "C" {

void __real_llama_backend_init(void);
llama_model* __real_llama_model_load_from_file(const char* path, llama_model_params params);
int32_t __real_llama_decode(llama_context* context, llama_batch batch);
bool __real_llama_memory_seq_rm(llama_memory_t memory, llama_seq_id sequence, llama_pos first,
                                llama_pos last);

void __wrap_llama_backend_init(void) {
  ++oracle::probe().backend_inits;
  __real_llama_backend_init();
}

llama_model* __wrap_llama_model_load_from_file(const char* path, llama_model_params params) {
  ++oracle::probe().model_loads;
  return __real_llama_model_load_from_file(path, params);
}

int32_t __wrap_llama_decode(llama_context* context, llama_batch batch) {
  oracle::LibraryProbe& log = oracle::probe();
  oracle::DecodeCall call;
  for (int32_t i = 0; i < batch.n_tokens; ++i) {
    call.tokens.push_back(batch.token[i]);
    call.positions.push_back(batch.pos[i]);
    call.outputs.push_back(batch.logits[i] != 0);
    call.only_sequence_zero &= batch.n_seq_id[i] == 1 && batch.seq_id[i][0] == 0;
  }
  const bool fail = static_cast<int>(log.decodes.size()) == log.fail_decode_at;
  log.decodes.push_back(std::move(call));
  return fail ? -1 : __real_llama_decode(context, batch);
}

bool __wrap_llama_memory_seq_rm(llama_memory_t memory, llama_seq_id sequence, llama_pos first,
                                llama_pos last) {
  oracle::LibraryProbe& log = oracle::probe();
  log.seq_rm_starts.push_back(first);
  if (log.refuse_seq_rm) {
    log.refuse_seq_rm = false;
    return false;
  }
  return __real_llama_memory_seq_rm(memory, sequence, first, last);
}

}  // extern "C"
