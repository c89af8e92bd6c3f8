// Calendar fields of an instant in the user's local time zone.
#pragma once

#include <chrono>
#include <string>

namespace skerrymoor::platform {

struct LocalDateTime {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;    // 1-31
  int hour = 0;   // 0-23
  int minute = 0;
  int second = 0;
};

// Any thread.
LocalDateTime ToLocalTime(std::chrono::system_clock::time_point t);

}  // namespace skerrymoor::platform
