// The exit's wait for the threads that run on their own.
#include "common/detached.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace skerrymoor::common {
namespace {

using namespace std::chrono_literals;

TEST(DetachedTest, TheWaitEndsOnlyWhenEveryThreadHasReturned) {
  EXPECT_TRUE(WaitForDetached(0ms));
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    RunDetached([gate, &finished] {
      gate.wait();
      ++finished;
    });
  }
  EXPECT_FALSE(WaitForDetached(50ms));  // all three still run
  release.set_value();
  EXPECT_TRUE(WaitForDetached(10s));
  EXPECT_EQ(finished.load(), 3);
}

}  // namespace
}  // namespace skerrymoor::common
