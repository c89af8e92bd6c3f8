// Time sources. Code that compares ages takes a Clock so tests can move time.
#pragma once

#include <chrono>
#include <mutex>

namespace skerrymoor::platform {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Any thread.
  virtual TimePoint Now() const = 0;
};

// The wall clock.
Clock& SystemClock();

// A clock that stands still until told to move. Any thread.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint{} + std::chrono::hours(24 * 365 * 55))
      : now_(start) {}
  TimePoint Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Advance(std::chrono::system_clock::duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  void Set(TimePoint t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }

 private:
  mutable std::mutex mu_;
  TimePoint now_;
};

}  // namespace skerrymoor::platform
