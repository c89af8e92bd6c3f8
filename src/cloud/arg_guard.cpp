/*
 * Refuses any argument value that begins with a dash and names the value and its role in the
 * error; the list form checks pairs in the order given and stops at the first refusal.
 */
#include "cloud/arg_guard.h"

namespace skerrymoor::cloud {

common::Status CheckArgValue(std::string_view what, std::string_view value) {
  if (!value.empty() && value.front() == '-') {
    return common::Fail("invalid {} '{}': must not start with '-'", what, value);
  }
  return common::Ok();
}

common::Status CheckArgValues(
    std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  for (const auto& [what, value] : values) {
    if (auto st = CheckArgValue(what, value); !st) {
      return st;
    }
  }
  return common::Ok();
}

}  // namespace skerrymoor::cloud
