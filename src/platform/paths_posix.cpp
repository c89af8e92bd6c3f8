/*
 * Resolves the home directory and executables on POSIX, where a path is a byte string, so UTF-8
 * text passes through unchanged. HomeDir prefers HOME over the password database; FindExecutable
 * accepts only absolute candidates that are regular, executable files.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/strings.h"
#include "platform/env.h"
#include "platform/paths.h"

namespace skerrymoor::platform {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string PathToUtf8(const std::filesystem::path& path) { return path.string(); }

common::Result<std::filesystem::path> HomeDir() {
  // An empty HOME counts as unset and falls through to the password entry.
  if (auto home = GetEnv("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home);
  }
  struct passwd pw {};
  struct passwd* result = nullptr;
  char buffer[4096];
  // A buffer too small for the entry makes getpwuid_r fail, which ends in the error below.
  if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
    return std::filesystem::path(result->pw_dir);
  }
  return common::Fail("$HOME is not defined");
}

std::optional<std::filesystem::path> FindExecutable(std::string_view name) {
  if (name.empty()) {
    return std::nullopt;
  }
  auto isExecutableFile = [](const std::filesystem::path& p) {
    struct stat st {};
    // stat follows links, so a link to an executable file qualifies, while a directory with its
    // execute bit set does not.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  // A name with a slash is a path and is never searched on PATH.
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    if (p.is_absolute() && isExecutableFile(p)) {
      return p;
    }
    return std::nullopt;
  }
  for (const auto& dir : common::Split(GetEnvOr("PATH"), ":")) {
    if (dir.empty() || dir.front() != '/') {
      continue;  // never the current folder or a relative entry
    }
    std::filesystem::path candidate = std::filesystem::path(dir) / std::string(name);
    if (isExecutableFile(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace skerrymoor::platform
