// Small text helpers used across the code base.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skerrymoor::common {

std::string_view TrimSpace(std::string_view s);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Splits at every occurrence of `sep` (empty parts kept).
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// Splits at runs of white space; no empty parts.
std::vector<std::string> Fields(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to);

}  // namespace skerrymoor::common
