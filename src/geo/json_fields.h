// Field readers shared by the geo JSON documents (a cached guess, the seed
// overrides): keys match without regard to case, and a missing or null field
// leaves its output untouched. Internal to the geo library; pure, any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace skerrymoor::geo::internal {

// Object member by name without regard to case; null when absent.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name);

// "field <name> is not a string" for a value of another type.
common::Status readString(const nlohmann::json& object, std::string_view name, std::string& out);

// "field <name> is not a number" / "field <name> is out of range".
common::Status readNumber(const nlohmann::json& object, std::string_view name, double& out);

// Parses a whole document: nothing for JSON null, the parser's message for
// broken text, "<what> is not an object" for any other non-object.
common::Result<std::optional<nlohmann::json>> parseObject(std::string_view text,
                                                          std::string_view what);

}  // namespace skerrymoor::geo::internal
