/*
 * Checks that an InterruptCapture, while it lives, takes SIGINT instead of the handler set before
 * it and records that it fired. When it is destroyed, it puts that earlier handler back.
 */
#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>

namespace skerrymoor::platform {
namespace {

int outerHandlerCalls = 0;
extern "C" void OuterHandler(int) { ++outerHandlerCalls; }

TEST(InterruptCaptureTest, CatchesTheInterruptAndRestoresTheOldHandler) {
  // A counting handler goes in first, so that the counter shows whether the capture kept the
  // signal and whether the handler came back.
  auto* before = std::signal(SIGINT, OuterHandler);
  {
    InterruptCapture capture;
    EXPECT_FALSE(capture.Fired());
    std::raise(SIGINT);
    EXPECT_TRUE(capture.Fired());
    EXPECT_EQ(outerHandlerCalls, 0);
  }
  std::raise(SIGINT);
  EXPECT_EQ(outerHandlerCalls, 1);
  // A new capture starts unfired even after earlier interrupts.
  InterruptCapture again;
  EXPECT_FALSE(again.Fired());
  std::signal(SIGINT, before);
}

}  // namespace
}  // namespace skerrymoor::platform
