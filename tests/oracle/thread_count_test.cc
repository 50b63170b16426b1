#include "oracle/thread_count.h"

#include <gtest/gtest.h>

#include <climits>

namespace oracle {
namespace {

TEST(ThreadCountTest, HalfTheHardwareThreadsBetweenOneAndEight) {
  const struct {
    unsigned hardware;
    int threads;
  } cases[] = {{0, 1},  {1, 1},  {2, 1},  {3, 1},  {4, 2},  {5, 2},       {6, 3},
               {7, 3},  {8, 4},  {9, 4},  {10, 5}, {11, 5}, {12, 6},      {13, 6},
               {14, 7}, {15, 7}, {16, 8}, {17, 8}, {64, 8}, {UINT_MAX, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(thread_count_for(c.hardware), c.threads) << c.hardware << " hardware threads";
  }
}

// The build gives each test that runs a model as many processors as the engine
// takes threads, by its own copy of the rule (tests/CMakeLists.txt); the two
// must agree, or parallel test runs oversubscribe the machine.
TEST(ThreadCountTest, AgreesWithTheBuildsCopyOfTheRule) {
  const struct {
    unsigned hardware;
    int threads;
  } cmake_rule[] = {ORACLE_CMAKE_THREAD_RULE};
  for (const auto& c : cmake_rule) {
    EXPECT_EQ(thread_count_for(c.hardware), c.threads) << c.hardware << " hardware threads";
  }
}

}  // namespace
}  // namespace oracle
