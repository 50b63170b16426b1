// The CPU backend's half-precision row conversions (vectorised on builds
// without F16C) against the library's scalar conversion, bit for bit.
#include <ggml-cpu.h>
#include <ggml.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Each call converts one row of 65536 values, so the 2^32 float patterns make 65536 rows.
constexpr std::int64_t kBlock = 1 << 16;

// Counts every differing output but keeps the input and both results of the first one only.
struct Mismatch {
  std::uint64_t count = 0;
  std::uint32_t first_input = 0;
  std::uint16_t got = 0;
  std::uint16_t want = 0;
};

// Converts the float bit patterns [begin, end) in rows of kBlock values.
Mismatch float_mismatches(std::uint64_t begin, std::uint64_t end) {
  std::vector<float> in(kBlock);
  std::vector<ggml_fp16_t> out(kBlock);
  Mismatch m;
  for (std::uint64_t block = begin; block < end; block += kBlock) {
    for (std::int64_t i = 0; i < kBlock; ++i) {
      // End never exceeds 2^32, so block + i fits in 32 bits; memcpy turns each pattern into a
      // float, NaNs and subnormals included.
      const auto bits = static_cast<std::uint32_t>(block + i);
      std::memcpy(&in[i], &bits, sizeof bits);
    }
    ggml_cpu_fp32_to_fp16(in.data(), out.data(), kBlock);
    for (std::int64_t i = 0; i < kBlock; ++i) {
      const ggml_fp16_t want = ggml_fp32_to_fp16(in[i]);
      // The post-increment is zero only for the first mismatch, so later ones just raise the
      // count.
      if (out[i] != want && m.count++ == 0) {
        m.first_input = static_cast<std::uint32_t>(block + i);
        m.got = out[i];
        m.want = want;
      }
    }
  }
  return m;
}

class HalfConversionTest : public testing::Test {
 protected:
  // Runs once, before any test of the suite converts a value.
  static void SetUpTestSuite() { ggml_cpu_init(); }
};

TEST_F(HalfConversionTest, EveryHalfWidensExactly) {
  std::vector<ggml_fp16_t> halves(1 << 16);
  // All 65536 half patterns, infinities and NaNs among them.
  for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = static_cast<ggml_fp16_t>(i);
  std::vector<float> floats(halves.size());
  ggml_cpu_fp16_to_fp32(halves.data(), floats.data(), static_cast<std::int64_t>(halves.size()));
  int reported = 0;
  for (std::size_t i = 0; i < halves.size(); ++i) {
    const float want = ggml_fp16_to_fp32(halves[i]);
    std::uint32_t got_bits, want_bits;
    std::memcpy(&got_bits, &floats[i], sizeof got_bits);
    std::memcpy(&want_bits, &want, sizeof want_bits);
    // Only the first ten differing halves are printed.
    if (got_bits != want_bits && reported++ < 10) {
      ADD_FAILURE() << std::hex << "half 0x" << i << ": got 0x" << got_bits << ", want 0x"
                    << want_bits;
    }
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(floats[i])) << std::hex << "half 0x" << i;
    }
  }
}

// Every float is checked; on two processors the sweep takes a few seconds.
TEST_F(HalfConversionTest, EveryFloatNarrowsLikeTheScalarConversion) {
  constexpr std::uint64_t kAll = std::uint64_t{1} << 32;
  // A hardware_concurrency of 0 (unknown) clamps to one worker.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<Mismatch> found(workers);
  std::vector<std::thread> threads;
  // Rounds each share down to whole rows: with 3 workers, 2^32 / 3 = 1431655765 becomes 21845
  // rows, 1431633920 patterns.
  const std::uint64_t share = kAll / workers / kBlock * kBlock;
  for (unsigned w = 0; w < workers; ++w) {
    const std::uint64_t begin = w * share;
    // The last worker also takes the remainder up to 2^32, which is a whole number of rows.
    const std::uint64_t end = w + 1 == workers ? kAll : begin + share;
    // Each thread writes only its own slot of found, which is read after every join.
    threads.emplace_back([&found, w, begin, end] { found[w] = float_mismatches(begin, end); });
  }
  for (auto& t : threads) t.join();
  for (const Mismatch& m : found) {
    EXPECT_EQ(m.count, 0u) << std::hex << "first: float 0x" << m.first_input << " -> 0x" << m.got
                           << ", want 0x" << m.want;
  }
}

}  // namespace
