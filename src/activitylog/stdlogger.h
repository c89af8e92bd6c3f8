// The general line logger of the entry: "YYYY/MM/DD HH:MM:SS message" lines whose
// target is switched during start-up (stderr, then console plus activity log,
// then the activity log alone once the dashboard owns the console).
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace skerrymoor::activitylog {

// Targets: standard output and the activity log (as entries without time stamp). Any thread.
void MirrorStandardLoggerToConsole();
// Target: the activity log alone. Any thread.
void RedirectStandardLogger();

// Writes one line (a line break is added when missing) to the current target. Any thread.
void StdLog(std::string_view message);

template <typename... Args>
void StdLogf(fmt::format_string<Args...> format, Args&&... args) {
  StdLog(fmt::format(format, std::forward<Args>(args)...));
}

// Writes the line, waits at most 2 s for the activity log to reach the disk,
// and ends the process with status 1 (nothing else runs). Any thread.
[[noreturn]] void Fatal(std::string_view message);

template <typename... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
  Fatal(fmt::format(format, std::forward<Args>(args)...));
}

// The bytes StdLog would write for `message` at the current time.
std::string FormatStdLine(std::string_view message);

}  // namespace skerrymoor::activitylog
