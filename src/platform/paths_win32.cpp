#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <array>

#include "common/strings.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/wide_win32.h"

namespace skerrymoor::platform {

namespace fs = std::filesystem;

namespace {

// The extensions tried for a bare name, in order. A fixed list rather than
// the whole of PATHEXT: .js, .vbs or .ps1 entries would hand the file to a
// script host, and .com is not used by any tool we run.
constexpr std::array<std::string_view, 3> kExtensions = {".exe", ".cmd", ".bat"};

bool IsRegularFile(const fs::path& p) {
  DWORD attrs = ::GetFileAttributesW(p.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool HasRunnableExtension(std::string_view name) {
  std::string lower = common::ToLower(name);
  for (auto ext : kExtensions) {
    if (lower.size() > ext.size() && lower.ends_with(ext)) {
      return true;
    }
  }
  return false;
}

// `base` as it is when it already names a runnable extension, else with each
// extension appended in order.
std::optional<fs::path> TryExtensions(const fs::path& dir, std::string_view name) {
  if (HasRunnableExtension(name)) {
    fs::path candidate = dir / win32::PathFromUtf8(name);
    if (IsRegularFile(candidate)) {
      return candidate;
    }
    return std::nullopt;
  }
  for (auto ext : kExtensions) {
    fs::path candidate = dir / win32::PathFromUtf8(std::string(name) + std::string(ext));
    if (IsRegularFile(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

fs::path PathFromUtf8(std::string_view utf8) { return win32::PathFromUtf8(utf8); }

std::string PathToUtf8(const fs::path& path) { return win32::PathToUtf8(path); }

common::Result<fs::path> HomeDir() {
  if (auto profile = GetEnv("USERPROFILE"); profile && !profile->empty()) {
    return win32::PathFromUtf8(*profile);
  }
  auto drive = GetEnv("HOMEDRIVE");
  auto path = GetEnv("HOMEPATH");
  if (drive && path && !drive->empty() && !path->empty()) {
    return win32::PathFromUtf8(*drive + *path);
  }
  return common::Fail("%userprofile% is not defined");
}

std::optional<fs::path> FindExecutable(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  if (name.find_first_of("\\/:") != std::string_view::npos) {
    // A path: only an absolute one, never resolved against the current folder.
    fs::path p = win32::PathFromUtf8(name);
    if (!p.is_absolute()) {
      return std::nullopt;
    }
    if (IsRegularFile(p)) {
      return p;
    }
    return TryExtensions(p.parent_path(), win32::PathToUtf8(p.filename()));
  }
  for (auto entry : common::Split(GetEnvOr("PATH"), ";")) {
    std::string_view dir = common::TrimSpace(entry);
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') {
      dir = dir.substr(1, dir.size() - 2);  // "C:\Program Files\x" is a valid entry
    }
    fs::path p = win32::PathFromUtf8(dir);
    if (dir.empty() || !p.is_absolute()) {
      continue;  // never the current folder, a relative or a drive-relative entry
    }
    if (auto found = TryExtensions(p, name)) {
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace skerrymoor::platform
