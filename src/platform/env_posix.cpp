#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/env.h"

extern char** environ;

namespace skerrymoor::platform {

namespace {

// getenv and setenv are not safe against each other: our readers share this
// lock and a change takes it alone, so a variable changed by a test (or at
// start-up) never tears a read on the activity log's writer thread.
std::shared_mutex& EnvLock() {
  static std::shared_mutex lock;
  return lock;
}

}  // namespace

std::optional<std::string> GetEnv(std::string_view name) {
  std::string key(name);
  std::shared_lock lock(EnvLock());
  const char* value = std::getenv(key.c_str());  // NOLINT(concurrency-mt-unsafe): under EnvLock
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

void SetEnv(std::string_view name, std::string_view value) {
  std::string key(name);
  std::string text(value);
  std::unique_lock lock(EnvLock());
  ::setenv(key.c_str(), text.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): under EnvLock
}

void UnsetEnv(std::string_view name) {
  std::string key(name);
  std::unique_lock lock(EnvLock());
  ::unsetenv(key.c_str());  // NOLINT(concurrency-mt-unsafe): under EnvLock
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  std::shared_lock lock(EnvLock());
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    out.emplace_back(*e);
  }
  return out;
}

}  // namespace skerrymoor::platform
