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

  // K and V are halves, as in the cache; Q is single precision, as the model
  // computes it.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<double> qd(ggml_nelements(q)), kd(ggml_nelements(k)), vd(ggml_nelements(v));
  float* qf = static_cast<float*>(q->data);
  for (std::size_t i = 0; i < qd.size(); ++i) qd[i] = qf[i] = uniform(rng);
  auto fill_halves = [&](ggml_tensor* t, std::vector<double>& values) {
    ggml_fp16_t* halves = static_cast<ggml_fp16_t*>(t->data);
    for (std::size_t i = 0; i < values.size(); ++i) {
      halves[i] = ggml_fp32_to_fp16(uniform(rng));
      values[i] = ggml_fp16_to_fp32(halves[i]);
    }
  };
  fill_halves(k, kd);
  fill_halves(v, vd);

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
