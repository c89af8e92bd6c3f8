// The one check every adapter applies to values from a user or a provider
// before they go into a tool's argument list.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace skerrymoor::cloud {

// A value that starts with "-" would be read by the tool as an option (the
// tools' parsers take "-x" or "--x" after an option as the next option, not as
// its value). Empty values pass: whether one is allowed is the caller's rule.
// The error reads "invalid <what> '<value>': must not start with '-'". Any thread.
common::Status CheckArgValue(std::string_view what, std::string_view value);

// Each (what, value) pair in turn; the first refused one is the error.
common::Status CheckArgValues(
    std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace skerrymoor::cloud
