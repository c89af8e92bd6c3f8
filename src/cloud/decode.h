// Reading provider tool output: JSON lists of generic objects and plain values.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace skerrymoor::cloud {

// `az` and `gcloud` may print notices ahead of a JSON array: everything before
// the first "[" is dropped; output without "[" is returned whole.
std::string_view TrimToJSONArray(std::string_view output);

// Parses JSON without throwing.
common::Result<nlohmann::json> ParseJSON(std::string_view text);

// A JSON array of objects. `null` reads as an empty list (some tool versions
// print it for "nothing"); an element that is not an object reads as an empty
// object; anything else that is not an array is an error.
common::Result<std::vector<nlohmann::json>> ParseObjectList(std::string_view output,
                                                            bool trimToArray);

// The list of objects under `key` of an object answer, e.g. {"instances": [...]}.
// A missing or null member is an empty list; anything else that is not a list,
// or an answer that is not an object, is an error.
common::Result<std::vector<nlohmann::json>> ParseObjectListUnder(std::string_view output,
                                                                 std::string_view key);

// Member readers that never throw: a member of another JSON kind reads as
// missing. Text members read as "" when missing or not a string.
std::string StringMember(const nlohmann::json& obj, std::string_view name);
const nlohmann::json* Member(const nlohmann::json& obj, std::string_view name);
const nlohmann::json* ObjectMember(const nlohmann::json& obj, std::string_view name);
const nlohmann::json* ArrayMember(const nlohmann::json& obj, std::string_view name);
bool BoolMember(const nlohmann::json& obj, std::string_view name);

// An integer as is, a float truncated toward zero, decimal text parsed in base
// 10; anything else (missing included) is 0.
long long intFromAny(const nlohmann::json* value);
long long intFromAny(const nlohmann::json& obj, std::string_view name);
// A number as a double, number text parsed; anything else is 0.
double floatFromAny(const nlohmann::json* value);
double floatFromAny(const nlohmann::json& obj, std::string_view name);

// Plain-value output (`-o tsv`, `--format=value(...)`): trimmed, split at line
// breaks, each line trimmed, empty lines dropped.
std::vector<std::string> SplitValues(std::string_view output);

}  // namespace skerrymoor::cloud
