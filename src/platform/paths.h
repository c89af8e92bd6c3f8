// The user's folders and executable lookup.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.h"

namespace skerrymoor::platform {

// The user's home directory: HOME on POSIX (else the password database),
// USERPROFILE on Windows. An error when none can be determined.
common::Result<std::filesystem::path> HomeDir();

// Finds an executable by bare name on the search path (PATH; on Windows also
// PATHEXT). Only absolute PATH entries are searched, never the current folder.
// Returns the absolute path, or nullopt when not found.
std::optional<std::filesystem::path> FindExecutable(std::string_view name);

}  // namespace skerrymoor::platform
