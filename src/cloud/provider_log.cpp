/*
 * Routes each adapter's log messages. Azure lines are written with a timestamp to a file in the
 * config directory, and the other providers go to the activity log under a prefix.
 */
#include "cloud/provider_log.h"

#include <fmt/chrono.h>

#include <chrono>
#include <ctime>

#include "activitylog/activitylog.h"
#include "configdir/configdir.h"
#include "platform/files.h"

namespace skerrymoor::cloud {

void azLog(std::string_view msg) {
  auto dir = configdir::ConfigDir();
  if (!dir) {
    return;
  }
  // The directory is created owner-only on every call; a failure drops the message.
  if (!platform::CreateDirectories(*dir, platform::Access::kOwnerOnly)) {
    return;
  }
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // Local time is used, shown as hours, minutes and seconds.
  std::string line = fmt::format("[{:%H:%M:%S}] [AZ] {}\n", fmt::localtime(now), msg);
  (void)platform::AppendFile(*dir / "skerrymoor.log", line, platform::Access::kOwnerOnly);
}

// These four differ only in their prefix.
void gcpLog(std::string_view msg) { activitylog::Logf("[GCP] {}", msg); }
void awsLog(std::string_view msg) { activitylog::Logf("[AWS] {}", msg); }
void hcloudLog(std::string_view msg) { activitylog::Logf("[HETZNER] {}", msg); }
void vultrLog(std::string_view msg) { activitylog::Logf("[VULTR] {}", msg); }

}  // namespace skerrymoor::cloud
