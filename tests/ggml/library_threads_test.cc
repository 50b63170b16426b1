// The library's compute threads wait for each other after every graph node,
// and beside a busy game they must give their processors away while they
// wait. This drives that wait with more threads than processors, and with a
// thread that keeps the others waiting long enough to put them to sleep: a
// thread that leaves the wait early reads a node its peers have not finished
// (a different result), and a sleeping thread that is never woken hangs the
// graph (caught by a watchdog, which ends the process). A persistent pool
// between graphs waits too, and must not burn processors while it idles.

#include <ggml-cpu.h>
#include <ggml.h>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 64;
constexpr int kColumns = 8;
constexpr int kLayers = 100;  // two nodes each: a product and a tanh

struct ContextFree {
  void operator()(ggml_context* context) const { ggml_free(context); }
};

using Context = std::unique_ptr<ggml_context, ContextFree>;

// Runs `work` on a thread of its own and returns its result; when it has not
// finished within `limit`, ends the process, since compute threads that hang
// cannot be joined.
template <typename Work>
auto within(std::chrono::seconds limit, const char* what, Work work) {
  auto run = std::async(std::launch::async, std::move(work));
  if (run.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "%s hung (no result within %lld s)\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  return run.get();
}

// The processor time that the process has used so far, in seconds.
double processor_seconds() {
#if defined(_WIN32)
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return NAN;
  auto seconds = [](FILETIME t) {
    return static_cast<double>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) * 1e-7;
  };
  return seconds(kernel) + seconds(user);
#else
  rusage usage = {};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return NAN;
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
#endif
}

// A node in which one thread (userdata; a negative one counts from the last)
// is late: it sleeps before doing its share, so its peers wait for it at the
// barrier after the node long enough to go to sleep there (they spin and yield
// for some 100 ms first). Each thread writes its share of
// out[i] = 2 in[i + 1] + 1, reading an element that another thread wrote in
// the node before.
constexpr std::chrono::milliseconds kLate(300);
constexpr int kLength = 1024;

void late_thread_node(ggml_tensor* dst, const ggml_tensor* a, int ith, int nth, void* userdata) {
  int late = *static_cast<const int*>(userdata);
  if (late < 0) late += nth;
  if (ith == late) std::this_thread::sleep_for(kLate);
  const auto* in = static_cast<const float*>(a->data);
  auto* out = static_cast<float*>(dst->data);
  for (int i = kLength * ith / nth; i < kLength * (ith + 1) / nth; ++i) {
    out[i] = 2.0F * in[(i + 1) % kLength] + 1.0F;
  }
}

// Waiters put to sleep by a late thread, first by the thread that leads the
// compute (thread 0), then by one of its workers (the last): each must be
// woken when the late one arrives, and must find the node it waited for
// complete. Returns the result and the processor time used meanwhile.
std::pair<std::vector<float>, double> late_chain(int threads) {
  const ggml_init_params params = {1u << 20, nullptr, false};
  Context context(ggml_init(params));
  ggml_context* ctx = context.get();
  ggml_tensor* x = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, kLength);
  auto* in = static_cast<float*>(x->data);
  for (int i = 0; i < kLength; ++i) in[i] = static_cast<float>(i % 7);
  static int leader = 0;
  static int last_worker = -1;
  ggml_tensor* y = ggml_map_custom1(ctx, x, late_thread_node, GGML_N_TASKS_MAX, &leader);
  y = ggml_map_custom1(ctx, y, late_thread_node, GGML_N_TASKS_MAX, &last_worker);
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, y);
  const double before = processor_seconds();
  if (ggml_graph_compute_with_ctx(ctx, graph, threads) != GGML_STATUS_SUCCESS) return {};
  const double used = processor_seconds() - before;
  const auto* out = static_cast<const float*>(y->data);
  return {std::vector<float>(out, out + kLength), used};
}

TEST(LibraryThreadsTest, WaitersPutToSleepByALateThreadAreWoken) {
  constexpr int kThreads = 4;
  const auto [result, used] = within(std::chrono::seconds(20), "graph compute with a late thread",
                                     [] { return late_chain(kThreads); });
  std::printf("%d threads, two late nodes: %.3f s of processor time\n", kThreads, used);
  ASSERT_EQ(result.size(), std::size_t{kLength});
  for (int i = 0; i < kLength; ++i) {
    const float want = 2.0F * (2.0F * static_cast<float>((i + 2) % kLength % 7) + 1.0F) + 1.0F;
    ASSERT_EQ(result[i], want) << "element " << i;
  }
}

// Computes tanh(W · ...tanh(W · x)) `rounds` times with `threads` threads and
// returns each round's result.
std::vector<std::vector<float>> chain(int threads, int rounds) {
  const ggml_init_params params = {64u << 20, nullptr, false};
  Context context(ggml_init(params));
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
  const auto results = within(std::chrono::minutes(2), "graph compute with more threads",
                              [threads] { return chain(threads, 4); });
  ASSERT_EQ(results.size(), 4u);
  for (std::size_t round = 0; round < results.size(); ++round) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_NEAR(results[round][i], expected[i], 1e-5F) << "round " << round << ", element " << i;
    }
  }
}

// A persistent pool, idle after a graph: its workers may poll for the next
// graph briefly, but then must wait without using a processor.
TEST(LibraryThreadsTest, IdlePoolLeavesTheProcessorsAlone) {
  constexpr int kThreads = 2;
  constexpr std::chrono::seconds kIdle(2);
  ggml_threadpool_params pool_params = ggml_threadpool_params_default(kThreads);
  std::unique_ptr<ggml_threadpool, decltype(&ggml_threadpool_free)> pool(
      ggml_threadpool_new(&pool_params), ggml_threadpool_free);
  ASSERT_NE(pool, nullptr);

  const ggml_init_params params = {1u << 20, nullptr, false};
  Context context(ggml_init(params));
  ggml_context* ctx = context.get();
  ggml_tensor* a = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, kWidth, kWidth);
  ggml_tensor* b = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, kWidth, kColumns);
  std::fill_n(static_cast<float*>(a->data), kWidth * kWidth, 0.5F);
  std::fill_n(static_cast<float*>(b->data), kWidth * kColumns, 0.25F);
  ggml_tensor* y = ggml_tanh(ctx, ggml_mul_mat(ctx, a, b));
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, y);
  ggml_cplan plan = ggml_graph_plan(graph, kThreads, pool.get());
  std::vector<std::uint8_t> work(plan.work_size);
  plan.work_data = work.data();
  ASSERT_EQ(ggml_graph_compute(graph, &plan), GGML_STATUS_SUCCESS);

  const double before = processor_seconds();
  std::this_thread::sleep_for(kIdle);
  const double used = processor_seconds() - before;
  std::printf("a pool of %d threads, idle for %lld s: %.3f s of processor time\n", kThreads,
              static_cast<long long>(kIdle.count()), used);
  // A worker that spins for the next graph uses some 0.1-0.3 s before it
  // waits; one that keeps polling uses all the idle time its processor gets.
  EXPECT_LT(used, 0.5) << "an idle pool of " << kThreads << " threads kept a processor busy";
}

}  // namespace
