// Moves this process's readings of the wall clock and of the steady clock, as
// a user setting the computer's clock and time passing would, for tests of
// code that reads the real clocks. Where the clocks cannot be moved, Supported
// is false and the tests skip.
#pragma once

#include <chrono>

namespace skerrymoor::cloud::testing {

class ClockShift {
 public:
  static bool Supported();

  ClockShift() = default;
  // Both clocks read true again.
  ~ClockShift();
  ClockShift(const ClockShift&) = delete;
  ClockShift& operator=(const ClockShift&) = delete;

  // From now on the wall clock reads `wall` and the steady clock `steady` away
  // from the truth. Only the test's own thread should be timing anything
  // meanwhile: a timed wait begun now ends late by `steady`.
  void Move(std::chrono::nanoseconds wall, std::chrono::nanoseconds steady);
};

}  // namespace skerrymoor::cloud::testing
