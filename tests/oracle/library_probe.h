#ifndef TESTS_ORACLE_LIBRARY_PROBE_H_
#define TESTS_ORACLE_LIBRARY_PROBE_H_

#include <ostream>
#include <string>
#include <vector>

#include "llama.h"

// Records what the engine hands to a few library calls, through the linker's
// symbol wrapping (--wrap): every call still reaches the real library unless a
// test asks for one failure.

namespace oracle {

// One llama_decode call as the library received it.
struct DecodeCall {
  std::vector<llama_token> tokens;
  std::vector<llama_pos> positions;
  std::vector<bool> outputs;
  bool only_sequence_zero = true;  // every entry in exactly sequence 0
};

// One sampler as created, with its arguments in the order of its init call
// (floats widened as they were passed).
struct SamplerCall {
  std::string kind;
  std::vector<double> arguments;

  bool operator==(const SamplerCall& other) const {
    return kind == other.kind && arguments == other.arguments;
  }
};

inline std::ostream& operator<<(std::ostream& out, const SamplerCall& call) {
  out << call.kind;
  for (const double argument : call.arguments) {
    out << ' ' << argument;
  }
  return out;
}

struct LibraryProbe {
  int backend_inits = 0;
  int model_loads = 0;
  std::vector<DecodeCall> decodes;
  std::vector<llama_pos> seq_rm_starts;            // the first position of each llama_memory_seq_rm
  std::vector<SamplerCall> chained;                // every sampler added to a chain, in order
  std::vector<const llama_sampler*> chained_to;    // the chain that took each of `chained`
  std::vector<const llama_sampler*> sampled_with;  // the sampler of each llama_sampler_sample
  std::vector<std::string> events;                 // a refused context, each model freed, in order

  int fail_decode_at = -1;      // index into `decodes` of a call to answer with -1
  bool refuse_seq_rm = false;   // answer the next llama_memory_seq_rm with false
  bool refuse_context = false;  // answer the next llama_init_from_model with no context
};

// The one probe of the process; clear it with `probe() = {}`.
LibraryProbe& probe();

}  // namespace oracle

#endif  // TESTS_ORACLE_LIBRARY_PROBE_H_
