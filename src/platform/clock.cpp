/*
 * Supplies the wall clock: one function-local WallClock whose Now reads the system clock, shared
 * by every caller.
 */
#include "platform/clock.h"

namespace skerrymoor::platform {

namespace {
class WallClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
};
}  // namespace

Clock& SystemClock() {
  static WallClock clock;
  return clock;
}

}  // namespace skerrymoor::platform
