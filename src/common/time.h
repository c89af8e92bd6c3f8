// Parsing the time stamps provider tools print.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace skerrymoor::common {

using TimePoint = std::chrono::system_clock::time_point;

// "2025-03-07T10:00:00Z", "2025-03-07T10:00:00.123+01:00" and the like.
std::optional<TimePoint> ParseRFC3339(std::string_view text);

}  // namespace skerrymoor::common
