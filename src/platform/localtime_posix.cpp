/*
 * Converts an instant to calendar fields in local time using the reentrant localtime_r.
 */
#include <time.h>

#include "platform/localtime.h"

namespace skerrymoor::platform {

LocalDateTime ToLocalTime(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  if (::localtime_r(&secs, &tm) == nullptr) {
    return {};
  }
  // tm_year counts years since 1900 and tm_mon starts at 0.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace skerrymoor::platform
