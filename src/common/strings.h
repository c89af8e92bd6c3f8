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

// Text from outside (a provider's names or a tool's output) made safe to print
// on a terminal: escape sequences (CSI, OSC, DCS and other ESC forms) removed,
// other control characters (C0 but tab and, when `keepNewlines`, line feed;
// DEL; C1; bidi controls) removed, and bytes that are not UTF-8 made "?".
std::string SanitizeForTerminal(std::string_view text, bool keepNewlines = false);

// At most `maxBytes` bytes of `text`, cut where a UTF-8 character begins (a
// cut never splits a character).
std::string_view CutUTF8(std::string_view text, size_t maxBytes);

}  // namespace skerrymoor::common
