#include "configdir/configdir.h"

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace skerrymoor::configdir {

common::Result<std::filesystem::path> ConfigDir() {
  // The home folder is required even when APPDATA is set, so a broken
  // account fails the same way on every machine.
  auto home = platform::HomeDir();
  if (!home) {
    return common::Fail(home.error());
  }
  std::filesystem::path base = platform::PathFromUtf8(platform::GetEnvOr("APPDATA"));
  if (base.empty()) {
    base = *home / "AppData" / "Roaming";
  }
  return base / "vexholt" / "skerrymoor";
}

common::Result<std::filesystem::path> EnsureConfigDir() {
  auto dir = ConfigDir();
  if (!dir) {
    return dir;
  }
  if (auto st = platform::CreateDirectories(*dir, platform::Access::kOwnerOnly); !st) {
    return common::Fail(st.error());
  }
  return dir;
}

}  // namespace skerrymoor::configdir
