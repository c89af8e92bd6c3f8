// The user's folders and executable lookup.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace skerrymoor::platform {

// A path from UTF-8 text and back: the one conversion for every path that
// comes from the environment, the user or a file, and for every path handed
// to a child or shown. (On Windows the std::filesystem::path constructor and
// string() use the ANSI code page, which is not UTF-8.) Invalid UTF-8 becomes
// U+FFFD on Windows and stays as it is on POSIX. Any thread.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// The user's home directory: HOME on POSIX (else the password database),
// USERPROFILE on Windows. An error when none can be determined.
common::Result<std::filesystem::path> HomeDir();

// Finds an executable by bare name on the search path (PATH; on Windows also
// PATHEXT). Only absolute PATH entries are searched, never the current folder.
// Returns the absolute path, or nullopt when not found.
std::optional<std::filesystem::path> FindExecutable(std::string_view name);

}  // namespace skerrymoor::platform
