/*
 * Checks that ParallelFor calls the body exactly once per index, never on more threads at once
 * than asked (0 counts as 1), and makes no calls for zero items. It also checks that an exception
 * from the body stops further work and reaches the caller.
 */
#include "common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace skerrymoor::common {
namespace {

TEST(ParallelForTest, EveryItemRunsOnceOnAtMostTheGivenThreads) {
  for (unsigned threads : {0u, 1u, 3u, 16u}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> seen(40);
    std::atomic<int> running{0}, most{0};
    ParallelFor(seen.size(), threads, [&](size_t i) {
      int now = ++running;
      // Raises most to now. A failed compare-exchange reloads m, and the loop ends as soon as most
      // is already at least now.
      for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
      }
      // The sleep keeps calls overlapping, so any excess concurrency would show up in most.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++seen[i];
      --running;
    });
    for (const auto& s : seen) {
      EXPECT_EQ(s.load(), 1);
    }
    // std::max turns a request for 0 threads into a bound of 1.
    EXPECT_LE(most.load(), static_cast<int>(std::max(threads, 1u)));
  }
  ParallelFor(0, 4, [](size_t) { FAIL() << "no items, no calls"; });
}

TEST(ParallelForTest, AFaultStopsTheRestAndReachesTheCaller) {
  std::atomic<int> calls{0};
  EXPECT_THROW(ParallelFor(1000, 2,
                           [&](size_t i) {
                             ++calls;
                             if (i == 3) {
                               throw std::runtime_error("boom");
                             }
                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                           }),
               std::runtime_error);
  // Fewer than 1000 calls shows that the throw at index 3 stopped the remaining items.
  EXPECT_LT(calls.load(), 1000);
}

}  // namespace
}  // namespace skerrymoor::common
