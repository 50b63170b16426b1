// The CPU backend's flash attention over a half-precision KV cache, as a
// decoding step runs it, against the same attention computed in double
// precision from the same (half-precision) inputs.
#include <ggml-cpu.h>
#include <ggml.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kDim = 128;  // the head size of the models the program runs
constexpr int kHeads = 16;
constexpr int kKvHeads = 8;

struct ContextDeleter {
  void operator()(ggml_context* ctx) const { ggml_free(ctx); }
};

// Largest deviation from the double-precision result, relative to the
// largest magnitude of that result.
double relative_error(int rows, int kv, std::uint32_t seed) {
  ggml_init_params params = {};
  params.mem_size = std::size_t{256} << 20;
  std::unique_ptr<ggml_context, ContextDeleter> ctx(ggml_init(params));
  ggml_tensor* q = ggml_new_tensor_4d(ctx.get(), GGML_TYPE_F32, kDim, rows, kHeads, 1);
  ggml_tensor* k = ggml_new_tensor_4d(ctx.get(), GGML_TYPE_F16, kDim, kv, kKvHeads, 1);
  ggml_tensor* v = ggml_new_tensor_4d(ctx.get(), GGML_TYPE_F16, kDim, kv, kKvHeads, 1);

  // Every input is a half, so that both sides start from the same values.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  auto fill = [&](std::vector<double>& values, auto store) {
    for (double& x : values) x = ggml_fp16_to_fp32(ggml_fp32_to_fp16(uniform(rng)));
    for (std::size_t i = 0; i < values.size(); ++i) store(i, values[i]);
  };
  std::vector<double> qd(std::size_t{kDim} * rows * kHeads), kd(std::size_t{kDim} * kv * kKvHeads),
      vd(kd.size());
  fill(qd, [&](std::size_t i, double x) { static_cast<float*>(q->data)[i] = static_cast<float>(x); });
  fill(kd, [&](std::size_t i, double x) {
    static_cast<ggml_fp16_t*>(k->data)[i] = ggml_fp32_to_fp16(static_cast<float>(x));
  });
  fill(vd, [&](std::size_t i, double x) {
    static_cast<ggml_fp16_t*>(v->data)[i] = ggml_fp32_to_fp16(static_cast<float>(x));
  });

  const float scale = 1.0f / std::sqrt(static_cast<float>(kDim));
  ggml_tensor* out = ggml_flash_attn_ext(ctx.get(), q, k, v, nullptr, scale, 0.0f, 0.0f);
  ggml_flash_attn_ext_set_prec(out, GGML_PREC_F32);
  ggml_cgraph* graph = ggml_new_graph(ctx.get());
  ggml_build_forward_expand(graph, out);
  EXPECT_EQ(ggml_graph_compute_with_ctx(ctx.get(), graph, 4), GGML_STATUS_SUCCESS);

  // The result is laid out [dim, head, row].
  const float* result = static_cast<const float*>(out->data);
  double worst = 0.0, largest = 0.0;
  std::vector<double> scores(kv), sum(kDim);
  for (int row = 0; row < rows; ++row) {
    for (int head = 0; head < kHeads; ++head) {
      const int kv_head = head / (kHeads / kKvHeads);
      const double* qh = &qd[(std::size_t{kDim} * rows * head) + std::size_t{kDim} * row];
      double top = -INFINITY;
      for (int j = 0; j < kv; ++j) {
        const double* kj = &kd[std::size_t{kDim} * (static_cast<std::size_t>(kv) * kv_head + j)];
        double dot = 0.0;
        for (int d = 0; d < kDim; ++d) dot += qh[d] * kj[d];
        scores[j] = dot * scale;
        top = std::max(top, scores[j]);
      }
      double total = 0.0;
      std::fill(sum.begin(), sum.end(), 0.0);
      for (int j = 0; j < kv; ++j) {
        const double p = std::exp(scores[j] - top);
        total += p;
        const double* vj = &vd[std::size_t{kDim} * (static_cast<std::size_t>(kv) * kv_head + j)];
        for (int d = 0; d < kDim; ++d) sum[d] += p * vj[d];
      }
      const float* got = result + (std::size_t{kDim} * (std::size_t{kHeads} * row + head));
      for (int d = 0; d < kDim; ++d) {
        const double want = sum[d] / total;
        worst = std::max(worst, std::fabs(got[d] - want));
        largest = std::max(largest, std::fabs(want));
      }
    }
  }
  return worst / largest;
}

// A single decoded row over a short and a long cache (the long one is split
// across threads), and a few rows at once.
TEST(FlashAttentionTest, HalfPrecisionCacheIsAccumulatedInSinglePrecision) {
  const struct {
    int rows;
    int kv;
  } cases[] = {{1, 300}, {1, 975}, {3, 700}};
  for (const auto& c : cases) {
    const double error = relative_error(c.rows, c.kv, 1234 + c.kv);
    std::printf("rows %d, cache %d: relative error %.3g\n", c.rows, c.kv, error);
    // A half-precision accumulator (11-bit significand) is off by about 1e-3.
    EXPECT_LT(error, 1e-5) << c.rows << " rows over a cache of " << c.kv;
  }
}

}  // namespace
