// The clocks of a Windows test program are not moved.
#include "cloud/clock_shift.h"

namespace skerrymoor::cloud::testing {

bool ClockShift::Supported() { return false; }
ClockShift::~ClockShift() = default;
void ClockShift::Move(std::chrono::nanoseconds, std::chrono::nanoseconds) {}

}  // namespace skerrymoor::cloud::testing
