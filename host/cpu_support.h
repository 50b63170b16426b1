#ifndef HOST_CPU_SUPPORT_H_
#define HOST_CPU_SUPPORT_H_

namespace host {

// Returns true when the processor offers AVX and the operating system saves
// the AVX register state. Has no side effect. Runs before anything that may
// execute AVX code, so neither it nor its callers are compiled with AVX.
bool cpu_supports_avx();

}  // namespace host

#endif  // HOST_CPU_SUPPORT_H_
