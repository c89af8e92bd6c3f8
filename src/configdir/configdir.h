// Where the per-user configuration directory is.
#pragma once

#include <filesystem>

#include "common/error.h"

namespace skerrymoor::configdir {

// APPDATA (when set and not empty) or <home>/AppData/Roaming, joined with
// "vexholt/skerrymoor". Creates nothing. Any thread.
common::Result<std::filesystem::path> ConfigDir();

// ConfigDir(), after creating it and any missing parents owner-only (it
// holds keys, tokens and logs). Any thread.
common::Result<std::filesystem::path> EnsureConfigDir();

}  // namespace skerrymoor::configdir
