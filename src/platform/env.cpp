/*
 * Layers a lookup with a fallback and a scoped override on top of the platform's GetEnv, SetEnv
 * and UnsetEnv.
 */
#include "platform/env.h"

namespace skerrymoor::platform {

std::string GetEnvOr(std::string_view name, std::string_view fallback) {
  auto value = GetEnv(name);
  return value ? *value : std::string(fallback);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(GetEnv(name_)) {
  if (value) {
    SetEnv(name_, *value);
  } else {
    UnsetEnv(name_);
  }
}

ScopedEnv::~ScopedEnv() {
  // A variable that was unset before the guard is unset again, not left set to some value.
  if (old_) {
    SetEnv(name_, *old_);
  } else {
    UnsetEnv(name_);
  }
}

}  // namespace skerrymoor::platform
