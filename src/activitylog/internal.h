// Pieces of the activity log that the tests reach directly.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skerrymoor::activitylog::internal {

// Drops trailing line breaks, then splits at each one; empty input gives no lines.
std::vector<std::string> SplitLines(std::string_view message);

// One line as it may stand in the file: control characters (C0 but tab, DEL,
// C1) and the bidirectional controls become visible escapes ("\x1b",
// "\u202e"), so that `cat` or `tail -f` of the log never runs what a tool
// printed; a line's one trailing carriage return (a CRLF line end) is dropped.
std::string EscapeControls(std::string_view line);

// On when SKERRYMOOR_DEBUG_LOG, or else SKERRYMOOR_DEBUG, is exactly "1".
bool DebugSwitch(const std::optional<std::string>& debugLog,
                 const std::optional<std::string>& debug);

// "2025-03-07" for the local date of `t`.
std::string DayFileName(std::chrono::system_clock::time_point t);

}  // namespace skerrymoor::activitylog::internal

#include <filesystem>

#include "common/error.h"

namespace skerrymoor::activitylog::internal {

// A complete gzip stream of `data` at level 9.
common::Result<std::string> GzipBytes(std::string_view data);

// Replaces `path` by `path`.gz (owner-only); on failure the original stays.
common::Status GzipFileInProcess(const std::filesystem::path& path);

}  // namespace skerrymoor::activitylog::internal
