// The activity log: daily files under <config>/logs written by one writer thread.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace skerrymoor::activitylog {

// Queues one time-stamped entry (split into lines). Any thread; never touches disk.
void Log(std::string_view message);
// Queues only when SKERRYMOOR_DEBUG_LOG or SKERRYMOOR_DEBUG is exactly "1".
void Debug(std::string_view message);
bool DebugEnabled();
// Queues the session's last entry: whatever any thread queues after it is
// dropped, so that tasks abandoned at the exit cannot follow it.
void LogLast(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void Debugf(fmt::format_string<Args...> format, Args&&... args) {
  if (DebugEnabled()) {
    Debug(fmt::format(format, std::forward<Args>(args)...));
  }
}

// A byte sink whose writes become entries without time stamp.
class LogWriter {
 public:
  size_t Write(std::string_view bytes);
};

// "<config>/logs", or "(unknown)".
std::string GetLogDir();
// Today's file, creating the log folder if needed.
common::Result<std::filesystem::path> GetLogPath();

struct RotateResult {
  bool gzipFound = false;
  std::string notice;  // empty when gzip was found
};
RotateResult RotateLogs();

// Waits until every queued entry is on disk, at most `limit`. For fatal exits.
bool Drain(std::chrono::milliseconds limit);

}  // namespace skerrymoor::activitylog
