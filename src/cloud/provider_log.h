// Where each adapter's messages go: Azure to its own command log file, the
// others to the activity log behind a provider prefix.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace skerrymoor::cloud {

// "[HH:MM:SS] [AZ] <msg>" appended to "skerrymoor.log" in the config directory;
// dropped silently when the directory or file cannot be used. Any thread.
void azLog(std::string_view msg);
// Activity-log entries "[GCP] ", "[AWS] ", "[HETZNER] ", "[VULTR] " + msg. Any thread.
void gcpLog(std::string_view msg);
void awsLog(std::string_view msg);
void hcloudLog(std::string_view msg);
void vultrLog(std::string_view msg);

template <typename... Args>
void azLogf(fmt::format_string<Args...> f, Args&&... args) {
  azLog(fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void gcpLogf(fmt::format_string<Args...> f, Args&&... args) {
  gcpLog(fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void awsLogf(fmt::format_string<Args...> f, Args&&... args) {
  awsLog(fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void hcloudLogf(fmt::format_string<Args...> f, Args&&... args) {
  hcloudLog(fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void vultrLogf(fmt::format_string<Args...> f, Args&&... args) {
  vultrLog(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace skerrymoor::cloud
