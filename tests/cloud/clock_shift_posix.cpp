// clock_gettime defined here takes the place of the C library's for the whole
// test program (the standard library's clocks call it), and adds the shifts.
#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "cloud/clock_shift.h"

namespace {

std::atomic<std::int64_t> wallShift{0};
std::atomic<std::int64_t> steadyShift{0};

using ClockGettime = int (*)(clockid_t, struct timespec*);

ClockGettime Real() {
  static std::atomic<ClockGettime> real{nullptr};
  ClockGettime f = real.load();
  if (f == nullptr) {
    f = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    real.store(f);
  }
  return f;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
  const int rc = Real()(id, ts);
  std::int64_t shift = 0;
  if (id == CLOCK_REALTIME) {
    shift = wallShift.load();
  } else if (id == CLOCK_MONOTONIC) {
    shift = steadyShift.load();
  }
  if (rc != 0 || shift == 0) {
    return rc;
  }
  constexpr std::int64_t kSecond = 1'000'000'000;
  std::int64_t ns = static_cast<std::int64_t>(ts->tv_sec) * kSecond + ts->tv_nsec + shift;
  ts->tv_sec = static_cast<time_t>(ns / kSecond);
  ts->tv_nsec = static_cast<long>(ns % kSecond);
  if (ts->tv_nsec < 0) {
    ts->tv_nsec += kSecond;
    --ts->tv_sec;
  }
  return rc;
}

namespace skerrymoor::cloud::testing {

bool ClockShift::Supported() {
  // Only when the program's clocks reach this definition (never moving them
  // to find out: another thread may be reading them).
  return dlsym(RTLD_DEFAULT, "clock_gettime") == reinterpret_cast<void*>(&clock_gettime);
}

ClockShift::~ClockShift() {
  wallShift.store(0);
  steadyShift.store(0);
}

void ClockShift::Move(std::chrono::nanoseconds wall, std::chrono::nanoseconds steady) {
  wallShift.store(wall.count());
  steadyShift.store(steady.count());
}

}  // namespace skerrymoor::cloud::testing
