#ifndef HOST_CPU_SUPPORT_H_
#define HOST_CPU_SUPPORT_H_

#include <cstdint>

namespace host {

// Returns true when the processor offers AVX and the operating system saves
// the AVX register state. Has no side effect. Runs before anything that may
// execute AVX code, so neither it nor its callers are compiled with AVX.
bool cpu_supports_avx();

// The two processor reads that cpu_supports_avx() judges. They live apart, in
// cpu_registers.cc, so that a test can link its own in their place.

// Returns ECX of the processor-identification instruction, leaf 1, sub-leaf 0.
std::uint32_t cpuid_leaf1_ecx();

// Returns extended control register 0 (XCR0). Faults unless the OSXSAVE flag
// (bit 27 of cpuid_leaf1_ecx()) is set: test that first.
std::uint64_t read_xcr0();

}  // namespace host

#endif  // HOST_CPU_SUPPORT_H_
