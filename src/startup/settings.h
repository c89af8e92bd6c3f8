// The user's answers kept in "settings.json" in the configuration directory.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"

namespace skerrymoor::startup {

struct Settings {
  bool SkipAzureInstall = false;
  bool SkipGcloudInstall = false;
  bool SkipHcloudInstall = false;
  bool SkipAWSInstall = false;
  bool SkipVultrInstall = false;
  std::string Theme;        // "light", "dark", or empty when not yet asked
  std::string VNCPassword;  // for the desktop script preset; empty when not set

  friend bool operator==(const Settings&, const Settings&) = default;
};

struct LoadedSettings {
  Settings settings;  // always usable: the defaults when anything failed
  std::optional<common::Error> error;
};

// Reads the file; a missing file is the defaults without error. Any thread;
// callers do not lock (load, change one field, save).
LoadedSettings LoadSettings();

// Writes the whole record (owner-only). The file is replaced in one step, so a
// crash leaves the old or the new content, never a truncated file. Any thread.
common::Status SaveSettings(const Settings& settings);

// The exact written form: keys in fixed order, two-blank indent, no final line break.
std::string EncodeSettings(const Settings& settings);
// Missing keys keep their defaults, unknown keys are ignored.
common::Result<Settings> DecodeSettings(std::string_view json);

}  // namespace skerrymoor::startup
