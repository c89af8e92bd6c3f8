// Process environment. The only place that reads or changes environment variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skerrymoor::platform {

// The variable's value, or nullopt when it is not set. Any thread.
std::optional<std::string> GetEnv(std::string_view name);
// The value, or "" when unset.
std::string GetEnvOr(std::string_view name, std::string_view fallback = "");
// Changing the environment is for tests and start-up. Safe against the
// functions here on other threads, not against a library's own getenv.
void SetEnv(std::string_view name, std::string_view value);
void UnsetEnv(std::string_view name);
// Every "NAME=value" entry of the current environment, in the platform's order.
std::vector<std::string> Environ();

// Sets a variable for the lifetime of the object and restores the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace skerrymoor::platform
