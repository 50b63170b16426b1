// cpu_supports_avx over a fake processor: this test links the AVX test with
// the two register reads below in place of the platform layer.

#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "host/cpu_support.h"
#include "host/platform.h"

namespace host {
namespace {

struct FakeProcessor {
  std::uint32_t ecx = 0;
  std::uint64_t xcr0 = 0;
  int xcr0_reads = 0;
};

FakeProcessor processor;

}  // namespace

std::uint32_t cpuid_leaf1_ecx() { return processor.ecx; }

std::uint64_t read_xcr0() {
  ++processor.xcr0_reads;
  return processor.xcr0;
}

namespace {

constexpr std::uint32_t kOsxsave = 1u << 27;
constexpr std::uint32_t kAvx = 1u << 28;
constexpr std::uint64_t kSseState = 1u << 1;
constexpr std::uint64_t kAvxState = 1u << 2;
// Other flags and state bits set, as on real machines; they change nothing.
constexpr std::uint32_t kOtherFlags = 0x0000'0201 | (1u << 29) | (1u << 12);
constexpr std::uint64_t kX87State = 1u << 0;

struct AvxCase {
  const char* name;
  std::uint32_t ecx;
  std::uint64_t xcr0;
  bool supported;
  bool reads_xcr0;  // only with OSXSAVE set: the read faults without it
};

void PrintTo(const AvxCase& c, std::ostream* out) { *out << c.name; }

class CpuSupportsAvxTest : public testing::TestWithParam<AvxCase> {};

TEST_P(CpuSupportsAvxTest, NeedsBothFlagsAndBothStates) {
  const AvxCase& c = GetParam();
  processor = {c.ecx | kOtherFlags, c.xcr0 | kX87State, 0};
  EXPECT_EQ(cpu_supports_avx(), c.supported);
  EXPECT_EQ(processor.xcr0_reads, c.reads_xcr0 ? 1 : 0);
}

constexpr std::uint64_t kBothStates = kSseState | kAvxState;

INSTANTIATE_TEST_SUITE_P(
    Processors, CpuSupportsAvxTest,
    testing::Values(AvxCase{"NoFlags", 0, kBothStates, false, false},
                    AvxCase{"AvxWithoutOsxsave", kAvx, kBothStates, false, false},
                    AvxCase{"OsxsaveWithoutAvx", kOsxsave, kBothStates, false, false},
                    AvxCase{"NoStateSaved", kOsxsave | kAvx, 0, false, true},
                    AvxCase{"OnlySseStateSaved", kOsxsave | kAvx, kSseState, false, true},
                    AvxCase{"OnlyAvxStateSaved", kOsxsave | kAvx, kAvxState, false, true},
                    AvxCase{"BothStatesSaved", kOsxsave | kAvx, kBothStates, true, true}),
    [](const testing::TestParamInfo<AvxCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace host
