// The library's compute threads wait for each other after every graph node,
// and beside a busy game they must give their processors away while they
// wait. This drives that wait with more threads than processors: a thread
// that leaves the wait early reads a node its peers have not finished (a
// different result), and a sleeping thread that is never woken hangs the
// graph (caught by the watchdog).

#include <ggml-cpu.h>
#include <ggml.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 64;
constexpr int kColumns = 8;
constexpr int kLayers = 100;  // two nodes each: a product and a tanh

struct ContextFree {
  void operator()(ggml_context* context) const { ggml_free(context); }
};

// Computes tanh(W · ...tanh(W · x)) `rounds` times with `threads` threads and
// returns each round's result.
std::vector<std::vector<float>> chain(int threads, int rounds) {
  const ggml_init_params params = {64u << 20, nullptr, false};
  std::unique_ptr<ggml_context, ContextFree> context(ggml_init(params));
  ggml_context* ctx = context.get();
  ggml_tensor* weights = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, kWidth, kWidth);
  ggml_tensor* input = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, kWidth, kColumns);
  auto* w = static_cast<float*>(weights->data);
  for (int i = 0; i < kWidth * kWidth; ++i) w[i] = 0.3F * std::sin(0.7F * static_cast<float>(i));
  auto* x = static_cast<float*>(input->data);
  for (int i = 0; i < kWidth * kColumns; ++i) x[i] = std::cos(0.3F * static_cast<float>(i));

  ggml_tensor* y = input;
  for (int layer = 0; layer < kLayers; ++layer) y = ggml_tanh(ctx, ggml_mul_mat(ctx, weights, y));
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, 4 * kLayers, false);
  ggml_build_forward_expand(graph, y);

  std::vector<std::vector<float>> results;
  for (int round = 0; round < rounds; ++round) {
    if (ggml_graph_compute_with_ctx(ctx, graph, threads) != GGML_STATUS_SUCCESS) return {};
    const auto* out = static_cast<const float*>(y->data);
    results.emplace_back(out, out + kWidth * kColumns);
  }
  return results;
}

TEST(LibraryThreadsTest, MoreThreadsThanProcessorsComputeWhatOneThreadDoes) {
  const std::vector<float> expected = chain(1, 1).at(0);
  const int threads = 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) + 1;
  auto run = std::async(std::launch::async, [threads] { return chain(threads, 4); });
  if (run.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    // The compute threads cannot be joined: end the process.
    std::fprintf(stderr, "graph compute with %d threads hung\n", threads);
    std::_Exit(1);
  }
  const auto results = run.get();
  ASSERT_EQ(results.size(), 4u);
  for (std::size_t round = 0; round < results.size(); ++round) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_NEAR(results[round][i], expected[i], 1e-5F) << "round " << round << ", element " << i;
    }
  }
}

}  // namespace
