/*
 * Checks the shared-engine draws by sampling many times: the ranges they keep, the values at their
 * edges, the errors they throw, and their use from several threads at once.
 */
#include "mylo/utils/tramble/values/random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo {
namespace {

TEST(Random, PickTwoCoversEveryOrderedPair) {
  std::set<std::pair<std::size_t, std::size_t>> seen;
  // Six entries give 6 * 5 = 30 ordered pairs, and 3000 draws make a missed pair very unlikely.
  for (int i = 0; i < 3000; ++i) {
    auto [a, b] = random_pick_two(6);
    ASSERT_LT(a, 6u);
    ASSERT_LT(b, 6u);
    ASSERT_NE(a, b);
    seen.insert({a, b});
  }
  EXPECT_EQ(seen.size(), 30u);
  // With n = 2 the only results are (0, 1) and (1, 0), so the sum is always 1.
  auto [a, b] = random_pick_two(2);
  EXPECT_EQ(a + b, 1u);
  EXPECT_THROW(random_pick_two(1), ValueError);
  EXPECT_THROW(random_pick_two(0), ValueError);
}

TEST(Random, UniformStaysInItsInterval) {
  double lo = 1, hi = 0;
  for (int i = 0; i < 2000; ++i) {
    double w = random_uniform(0.1, 0.9);
    ASSERT_GE(w, 0.1);
    ASSERT_LE(w, 0.9);
    lo = std::min(lo, w);
    hi = std::max(hi, w);
  }
  // These loose bounds only show that the draws spread across most of the interval.
  EXPECT_LT(lo, 0.15);
  EXPECT_GT(hi, 0.85);
  // With a == b the result is a + 0 * u, whatever u is drawn.
  EXPECT_EQ(random_uniform(2.5, 2.5), 2.5);
}

TEST(Random, RandintIncludesBothEnds) {
  std::set<std::int64_t> seen;
  for (int i = 0; i < 500; ++i) seen.insert(random_randint(0, 3));
  EXPECT_EQ(seen, (std::set<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(random_randint(7, 7), 7);
  // The full int64 range must not overflow inside the distribution.
  EXPECT_NO_THROW(random_randint(INT64_MIN, INT64_MAX));
  EXPECT_THROW(random_randint(1, 0), ValueError);
}

TEST(Random, SharedAcrossThreads) {
  std::vector<std::thread> threads;
  std::vector<std::int64_t> sums(4);
  // Four threads share the engine through its mutex; a positive sum shows that each thread got its
  // draws.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&sums, t] {
      for (int i = 0; i < 1000; ++i) sums[t] += random_randint(0, 10);
    });
  for (auto& th : threads) th.join();
  for (auto s : sums) EXPECT_GT(s, 0);
  // with_random_engine hands back the lambda's result unchanged.
  EXPECT_EQ(with_random_engine([](RandomEngine& e) { return e.min(); }), RandomEngine::min());
}

}  // namespace
}  // namespace mylo
