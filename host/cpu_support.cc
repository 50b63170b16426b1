#include "host/cpu_support.h"

#include <cstdint>

#ifdef __AVX__
#error "cpu_support.cc runs before the AVX test and must be compiled without AVX"
#endif

namespace host {

namespace {

constexpr std::uint32_t kOsxsaveAndAvx = (1u << 27) | (1u << 28);  // CPUID.1:ECX
constexpr std::uint64_t kSseAndAvxState = (1u << 1) | (1u << 2);   // XCR0

}  // namespace

bool cpu_supports_avx() {
  if ((cpuid_leaf1_ecx() & kOsxsaveAndAvx) != kOsxsaveAndAvx) {
    return false;
  }
  // OSXSAVE is set, so reading XCR0 cannot fault.
  return (read_xcr0() & kSseAndAvxState) == kSseAndAvxState;
}

}  // namespace host
