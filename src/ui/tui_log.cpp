#include "ui/tui_log.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>

#include "activitylog/internal.h"
#include "configdir/configdir.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "platform/paths.h"

namespace skerrymoor::ui {

namespace {

constexpr std::string_view kTUILogFile = "tui_debug.log";

// -1: not read yet; 0 off; 1 on.
std::atomic<int> debugSwitch{-1};

bool SwitchOn() {
  int s = debugSwitch.load();
  if (s < 0) {
    bool on = activitylog::internal::DebugSwitch(platform::GetEnv("SKERRYMOOR_DEBUG_LOG"),
                                                 platform::GetEnv("SKERRYMOOR_DEBUG"));
    int expected = -1;
    debugSwitch.compare_exchange_strong(expected, on ? 1 : 0);
    s = debugSwitch.load();
  }
  return s == 1;
}

// The open file, guarded by `mu`; `open` mirrors it for the cheap check in
// LogTUI, so a disabled trace costs no lock and no formatting.
std::mutex mu;
std::unique_ptr<std::ofstream> file;
std::atomic<bool> open{false};

std::string Stamp(std::chrono::system_clock::time_point now) {
  auto t = platform::ToLocalTime(now);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("{:02}:{:02}:{:02}.{:03}", t.hour, t.minute, t.second, ms);
}

}  // namespace

common::Status InitTUILog() {
  if (!SwitchOn()) {
    return common::Ok();
  }
  auto dir = configdir::ConfigDir();
  if (!dir) {
    return common::Fail(dir.error());
  }
  std::filesystem::path clean = dir->lexically_normal();
  if (auto s = platform::CreateDirectories(clean, platform::Access::kOwnerOnly); !s) {
    return s;
  }
  std::filesystem::path path = clean / kTUILogFile;
  // Truncated (or created owner-only from the start: the trace shows what the
  // user did), then kept open for appending.
  if (auto s = platform::WriteFile(path, "", platform::Access::kOwnerOnly); !s) {
    return s;
  }
  // A file left by an earlier version may be readable by others: truncating
  // keeps its mode.
  if (auto s = platform::SetAccess(path, platform::Access::kOwnerOnly); !s) {
    return s;
  }
  auto f = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::app);
  if (!*f) {
    return common::Fail("failed to open {}", platform::PathToUtf8(path));
  }
  {
    std::lock_guard lock(mu);
    file = std::move(f);
    open.store(true);
  }
  LogTUIText("=== TUI Session Started ===");
  return common::Ok();
}

void CloseTUILog() {
  std::lock_guard lock(mu);
  open.store(false);
  file.reset();
}

bool TUILogEnabled() { return open.load(std::memory_order_relaxed); }

void LogTUIText(std::string_view message) {
  std::string line = fmt::format("[{}] {}\n", Stamp(std::chrono::system_clock::now()), message);
  std::lock_guard lock(mu);
  if (file == nullptr) {
    return;
  }
  // One write per line under the lock, flushed at once: lines of different
  // threads never mix, and a crash loses nothing already logged.
  file->write(line.data(), static_cast<std::streamsize>(line.size()));
  file->flush();
  file->clear();  // a failed write is ignored, and must not silence later lines
}

void ResetTUILogSwitchForTesting() {
  CloseTUILog();
  debugSwitch.store(-1);
}

}  // namespace skerrymoor::ui
