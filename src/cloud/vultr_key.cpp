// Where the Vultr API key comes from and how it reaches vultr-cli.
#include <fmt/format.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "cloud/provider_log.h"
#include "cloud/vultr.h"
#include "common/strings.h"
#include "configdir/configdir.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace skerrymoor::cloud {

namespace {

// kYAMLName is looked up in the home directory and kBackupName in the config directory.
constexpr const char* kYAMLName = ".vultr-cli.yaml";
constexpr const char* kBackupName = "vultr-api-key";

// The key look-up runs before every vultr-cli run; what it found is logged
// only when that changes. The states kept are the key's source and a hash of
// it, never the key itself. Any thread.
class ChangeLog {
 public:
  // True when `state` differs from the last one given under `topic` (and
  // remembers it).
  bool Changed(std::string_view topic, std::string state) {
    std::lock_guard lock(mu_);
    // try_emplace copies `state` only when the topic is new. A known topic keeps its old value for
    // the comparison below, and `state` is moved in only after that.
    auto [it, inserted] = last_.try_emplace(std::string(topic), state);
    if (inserted) {
      return true;
    }
    if (it->second == state) {
      return false;
    }
    it->second = std::move(state);
    return true;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> last_;
};

// A function-local static, so one ChangeLog is created on first use and shared by every caller.
ChangeLog& KeyLog() {
  static ChangeLog log;
  return log;
}

}  // namespace

// Returns the value of the first non-comment line that starts with "api-key:" or "api_key:",
// trimmed and with all leading and trailing double quotes stripped. For example, `  api-key:
// "abc"` gives abc. With no such line the result is empty, which callers treat as missing. Single
// quotes and trailing comments stay in the value.
std::string parseVultrAPIKey(const std::string& yaml) {
  for (const auto& rawLine : common::Split(yaml, "\n")) {
    std::string_view line = common::TrimSpace(rawLine);
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (line.rfind("api-key:", 0) != 0 && line.rfind("api_key:", 0) != 0) {
      continue;
    }
    std::string_view value = common::TrimSpace(line.substr(line.find(':') + 1));
    while (!value.empty() && value.front() == '"') {
      value.remove_prefix(1);
    }
    while (!value.empty() && value.back() == '"') {
      value.remove_suffix(1);
    }
    return std::string(value);
  }
  return "";
}

// Keeps only the last four characters, so "abcdef12" gives "****ef12". A key of four characters or
// fewer gives just "****", so none of it is shown.
std::string redactAPIKey(const std::string& key) {
  if (key.size() <= 4) {
    return "****";
  }
  return "****" + key.substr(key.size() - 4);
}

// The environment comes first, after trimming, then the home-directory YAML; the recorded source
// is "env" or the file's path. An unreadable file, or one without a key, is an error, and the
// backup is not consulted here.
common::Result<ResolvedKey> resolveVultrAPIKey() {
  std::string fromEnv(common::TrimSpace(platform::GetEnvOr("VULTR_API_KEY")));
  if (!fromEnv.empty()) {
    return ResolvedKey{fromEnv, "env"};
  }
  auto home = platform::HomeDir();
  if (!home) {
    return common::Fail(home.error());
  }
  auto path = *home / kYAMLName;
  auto text = platform::ReadFile(path);
  if (!text) {
    return common::Fail(text.error());
  }
  std::string key = parseVultrAPIKey(*text);
  if (key.empty()) {
    return common::Fail("api-key missing in {}", platform::PathToUtf8(path));
  }
  return ResolvedKey{key, platform::PathToUtf8(path)};
}

// Creates the config directory when needed, unlike loadVultrAPIKeyBackup, which only looks it up.
common::Status backupVultrAPIKey(const std::string& key) {
  auto dir = configdir::EnsureConfigDir();
  if (!dir) {
    return common::Fail(dir.error());
  }
  return platform::WriteFileAtomic(*dir / kBackupName, key, platform::Access::kOwnerOnly);
}

common::Result<std::string> loadVultrAPIKeyBackup() {
  auto dir = configdir::ConfigDir();
  if (!dir) {
    return common::Fail(dir.error());
  }
  auto text = platform::ReadFile(*dir / kBackupName);
  if (!text) {
    return common::Fail(text.error());
  }
  return std::string(common::TrimSpace(*text));
}

// A readable YAML that already yields a key is left alone. Otherwise the file is replaced by a
// single api-key line from the backup, and anything else it held is lost. Failures are only
// logged, and a missing home directory does nothing.
void ensureVultrYAML() {
  auto home = platform::HomeDir();
  if (!home) {
    return;
  }
  auto path = *home / kYAMLName;
  if (auto text = platform::ReadFile(path);
      text && !text->empty() && !parseVultrAPIKey(*text).empty()) {
    return;
  }
  auto backup = loadVultrAPIKeyBackup();
  if (!backup || backup->empty()) {
    // Logged only when the backup state changes, so a missing backup is not reported before every
    // run.
    if (KeyLog().Changed("backup", "none")) {
      vultrLog("No backup key available to restore ~/.vultr-cli.yaml");
    }
    return;
  }
  (void)KeyLog().Changed("backup", "present");
  // Replaced in one step and owner-only from the start: the file holds the key.
  auto st = platform::WriteFileAtomic(path, fmt::format("api-key: {}\n", *backup),
                                      platform::Access::kOwnerOnly);
  if (st) {
    vultrLog("Restored ~/.vultr-cli.yaml from backup");
  } else {
    vultrLogf("Failed to restore ~/.vultr-cli.yaml from backup: {}", st.error().Message());
  }
}

// Restores the YAML first so that resolution can find a file key. VULTR_API_KEY is returned as an
// override only when the process environment has no non-blank value; otherwise no overrides are
// added. A failed lookup also returns none.
EnvOverrides withVultrAPIEnv() {
  ensureVultrYAML();
  auto resolved = resolveVultrAPIKey();
  if (!resolved) {
    if (KeyLog().Changed("key", "error: " + resolved.error().Message())) {
      vultrLogf("Vultr API key lookup error: {}", resolved.error().Message());
      vultrLog("Vultr API key not found in env or ~/.vultr-cli.yaml");
    }
    return {};
  }
  // The state is the source plus a hash of the key, so a different key from the same source is
  // logged again without the key itself being kept.
  if (KeyLog().Changed("key", fmt::format("{}\n{:x}", resolved->source,
                                          std::hash<std::string>{}(resolved->key)))) {
    vultrLogf("Using Vultr API key from {} ({})", resolved->source, redactAPIKey(resolved->key));
  }
  if (common::TrimSpace(platform::GetEnvOr("VULTR_API_KEY")).empty()) {
    return {{"VULTR_API_KEY", resolved->key}};
  }
  return {};
}

}  // namespace skerrymoor::cloud
