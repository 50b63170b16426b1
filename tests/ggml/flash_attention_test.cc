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

constexpr int kHeads = 16;
constexpr int kKvHeads = 8;

struct ContextDeleter {
  void operator()(ggml_context* ctx) const { ggml_free(ctx); }
};

using Context = std::unique_ptr<ggml_context, ContextDeleter>;

Context new_context() {
  ggml_init_params params = {};
  params.mem_size = std::size_t{256} << 20;
  return Context(ggml_init(params));
}

struct Case {
  const char* what;
  int dim;  // the head size
  int rows;
  int kv;
  int threads;
  float softcap;  // 0 for none
  bool masked;    // a quarter of the positions masked, and row 1 (of several) entirely
  bool sinks;
};

// Largest deviation from the double-precision result, relative to the
// largest magnitude of that result.
double relative_error(const Case& c, std::uint32_t seed) {
  const int dim = c.dim;
  Context ctx = new_context();
  ggml_tensor* q = ggml_new_tensor_4d(ctx.get(), GGML_TYPE_F32, dim, c.rows, kHeads, 1);
  ggml_tensor* k = ggml_new_tensor_4d(ctx.get(), GGML_TYPE_F16, dim, c.kv, kKvHeads, 1);
  ggml_tensor* v = ggml_new_tensor_4d(ctx.get(), GGML_TYPE_F16, dim, c.kv, kKvHeads, 1);

  // K and V are halves, as in the cache; Q is single precision, as the model
  // computes it.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0F, 1.0F);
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

  // The mask is laid out [position, row]; a masked position is -infinity.
  ggml_tensor* mask = nullptr;
  std::vector<bool> hidden(static_cast<std::size_t>(c.kv) * c.rows, false);
  if (c.masked) {
    mask = ggml_new_tensor_2d(ctx.get(), GGML_TYPE_F16, c.kv, c.rows);
    auto* m = static_cast<ggml_fp16_t*>(mask->data);
    for (std::size_t i = 0; i < hidden.size(); ++i) {
      const bool whole_row = c.rows > 1 && static_cast<int>(i) / c.kv == 1;
      hidden[i] = whole_row || uniform(rng) < -0.5F;
      m[i] = ggml_fp32_to_fp16(hidden[i] ? -INFINITY : 0.0F);
    }
  }
  // A sink is a position with a score of its own and no value; around the
  // logarithm of the cache's size, it takes a good share of the weight.
  std::vector<double> sink_scores(kHeads, -INFINITY);
  ggml_tensor* sinks = nullptr;
  if (c.sinks) {
    sinks = ggml_new_tensor_1d(ctx.get(), GGML_TYPE_F32, kHeads);
    auto* s = static_cast<float*>(sinks->data);
    for (int h = 0; h < kHeads; ++h) sink_scores[h] = s[h] = std::log(c.kv) + uniform(rng);
  }

  const float scale = 1.0F / std::sqrt(static_cast<float>(dim));
  ggml_tensor* out = ggml_flash_attn_ext(ctx.get(), q, k, v, mask, scale, 0.0F, c.softcap);
  ggml_flash_attn_ext_set_prec(out, GGML_PREC_F32);
  if (sinks != nullptr) ggml_flash_attn_ext_add_sinks(out, sinks);
  ggml_cgraph* graph = ggml_new_graph(ctx.get());
  ggml_build_forward_expand(graph, out);
  EXPECT_EQ(ggml_graph_compute_with_ctx(ctx.get(), graph, c.threads), GGML_STATUS_SUCCESS);

  // The result is laid out [dim, head, row].
  const float* result = static_cast<const float*>(out->data);
  double worst = 0.0, largest = 0.0;
  std::vector<double> scores(c.kv), sum(dim);
  for (int row = 0; row < c.rows; ++row) {
    for (int head = 0; head < kHeads; ++head) {
      const int kv_head = head / (kHeads / kKvHeads);
      const double* qh = &qd[(std::size_t(dim) * c.rows * head) + std::size_t(dim) * row];
      double top = sink_scores[head];
      for (int j = 0; j < c.kv; ++j) {
        if (hidden[std::size_t(c.kv) * row + j]) continue;
        const double* kj = &kd[std::size_t(dim) * (std::size_t(c.kv) * kv_head + j)];
        double dot = 0.0;
        for (int d = 0; d < dim; ++d) dot += qh[d] * kj[d];
        scores[j] = dot * scale;
        if (c.softcap != 0.0F) scores[j] = c.softcap * std::tanh(scores[j] / c.softcap);
        top = std::max(top, scores[j]);
      }
      // A row with every position masked (and no sink) attends to nothing: zeros.
      double total = std::isinf(top) ? 0.0 : std::exp(sink_scores[head] - top);
      std::fill(sum.begin(), sum.end(), 0.0);
      for (int j = 0; j < c.kv; ++j) {
        if (hidden[std::size_t(c.kv) * row + j]) continue;
        const double p = std::exp(scores[j] - top);
        total += p;
        const double* vj = &vd[std::size_t(dim) * (std::size_t(c.kv) * kv_head + j)];
        for (int d = 0; d < dim; ++d) sum[d] += p * vj[d];
      }
      const float* got = result + (std::size_t(dim) * (std::size_t{kHeads} * row + head));
      for (int d = 0; d < dim; ++d) {
        const double want = total == 0.0 ? 0.0 : sum[d] / total;
        // A NaN result stays the worst.
        const double error = std::fabs(got[d] - want);
        if (std::isnan(error) || error > worst) worst = error;
        largest = std::max(largest, std::fabs(want));
      }
    }
  }
  return worst / largest;
}

// Whether the library sums V over a half-precision cache in half precision:
// two equally weighted rows of V, 1 and 2^-12, whose sum a half cannot hold.
bool accumulates_in_half() {
  constexpr int kDim = 16;
  Context ctx = new_context();
  ggml_tensor* q = ggml_new_tensor_4d(ctx.get(), GGML_TYPE_F32, kDim, 1, 1, 1);
  ggml_tensor* k = ggml_new_tensor_4d(ctx.get(), GGML_TYPE_F16, kDim, 2, 1, 1);
  ggml_tensor* v = ggml_new_tensor_4d(ctx.get(), GGML_TYPE_F16, kDim, 2, 1, 1);
  std::fill_n(static_cast<float*>(q->data), kDim, 0.0F);
  auto* kh = static_cast<ggml_fp16_t*>(k->data);
  auto* vh = static_cast<ggml_fp16_t*>(v->data);
  for (int i = 0; i < kDim; ++i) {
    kh[i] = kh[kDim + i] = ggml_fp32_to_fp16(0.0F);
    vh[i] = ggml_fp32_to_fp16(1.0F);
    vh[kDim + i] = ggml_fp32_to_fp16(std::ldexp(1.0F, -12));
  }
  ggml_tensor* out = ggml_flash_attn_ext(ctx.get(), q, k, v, nullptr, 1.0F, 0.0F, 0.0F);
  ggml_flash_attn_ext_set_prec(out, GGML_PREC_F32);
  ggml_cgraph* graph = ggml_new_graph(ctx.get());
  ggml_build_forward_expand(graph, out);
  if (ggml_graph_compute_with_ctx(ctx.get(), graph, 1) != GGML_STATUS_SUCCESS) return false;
  return static_cast<const float*>(out->data)[0] == 0.5F;
}

// Decoding rows over short and long caches (a long single row is split
// across threads), head sizes that the vector loops do not divide, masks,
// logit soft-capping, attention sinks, and a single thread.
TEST(FlashAttentionTest, HalfPrecisionCacheIsAccumulatedInSinglePrecision) {
  const Case cases[] = {
      {"one row, short cache", 128, 1, 300, 4, 0.0F, false, false},
      {"one row, long cache", 128, 1, 975, 4, 0.0F, false, false},
      {"three rows", 128, 3, 700, 4, 0.0F, false, false},
      {"head size 72", 72, 1, 600, 4, 0.0F, false, false},
      {"head size 72, three rows", 72, 3, 200, 4, 0.0F, false, false},
      {"masked, one row entirely", 128, 3, 300, 4, 0.0F, true, false},
      {"masked, one row, long cache", 128, 1, 700, 4, 0.0F, true, false},
      {"soft-capped, with sinks", 128, 2, 300, 4, 0.5F, false, true},
      {"with sinks, long cache", 128, 1, 800, 4, 0.0F, false, true},
      {"one thread", 128, 1, 975, 1, 0.0F, false, false},
  };
  for (const Case& c : cases) {
    const double error = relative_error(c, 1234 + c.kv + c.dim);
    std::printf("%-28s relative error %.3g\n", c.what, error);
    // A half-precision accumulator (11-bit significand) is off by about 1e-3.
    EXPECT_LT(error, 1e-5) << c.what << " (head size " << c.dim << ", " << c.rows << " rows, cache "
                           << c.kv << ", " << c.threads << " threads)";
  }
  if (HasFailure() && accumulates_in_half()) {
    ADD_FAILURE() << "The library sums attention over a half-precision cache in half precision: "
                     "it seems to be built without the project's patch set "
                     "(tools/llama/llama-patches.patch), or for processors with F16C (unlike "
                     "tools/llama/llama-options.txt). Apply the patch set to the llama.cpp "
                     "source given to the build, or build from tools/llama/llama-pin.sh's folder.";
  }
}

}  // namespace
