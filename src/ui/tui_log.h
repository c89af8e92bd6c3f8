// The UI's optional debug trace, "tui_debug.log" in the configuration
// directory: on when SKERRYMOOR_DEBUG_LOG (or else SKERRYMOOR_DEBUG) is
// exactly "1", truncated at each start, one whole flushed line per call.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "common/error.h"

namespace skerrymoor::ui {

// Opens the file and writes "=== TUI Session Started ===" when the switch is
// on; does nothing and succeeds when it is off.
common::Status InitTUILog();
void CloseTUILog();
// Whether lines are being written (the switch is on and the file open).
bool TUILogEnabled();
// Appends "[hh:mm:ss.mmm] <message>" as one line. Any thread.
void LogTUIText(std::string_view message);
// Closes the file and forgets the switch, so the next InitTUILog reads the
// environment again (the switch is otherwise read once per process). Tests.
void ResetTUILogSwitchForTesting();

template <typename... Args>
void LogTUI(fmt::format_string<Args...> format, Args&&... args) {
  if (TUILogEnabled()) {
    LogTUIText(fmt::format(format, std::forward<Args>(args)...));
  }
}

}  // namespace skerrymoor::ui
