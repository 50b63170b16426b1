// The processor reads behind cpu_supports_avx(): compiler intrinsics, the
// same on every operating system.

#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <cstdint>

#include "host/cpu_support.h"

#ifdef __AVX__
#error "cpu_registers.cc runs before the AVX test and must be compiled without AVX"
#endif

namespace host {

// Leaf 1 is asked with sub-leaf 0 given explicitly; cpu_supports_avx tests bits 27 (OSXSAVE) and
// 28 (AVX) of this ECX.
std::uint32_t cpuid_leaf1_ecx() {
#if defined(_MSC_VER)
  // The intrinsic fills EAX, EBX, ECX, EDX in that order, so index 2 is ECX.
  int registers[4] = {};
  __cpuidex(registers, 1, 0);
  return static_cast<std::uint32_t>(registers[2]);
#else
  unsigned int eax = 0;
  unsigned int ebx = 0;
  unsigned int ecx = 0;
  unsigned int edx = 0;
  __cpuid_count(1, 0, eax, ebx, ecx, edx);
  return ecx;
#endif
}

#if defined(_MSC_VER)
std::uint64_t read_xcr0() { return _xgetbv(0); }
#else
// The target attribute enables XGETBV for this function alone, so the file stays built without
// AVX.
__attribute__((target("xsave"))) std::uint64_t read_xcr0() { return _xgetbv(0); }
#endif

}  // namespace host
