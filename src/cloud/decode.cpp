/*
 * Turns provider tool output into JSON values and plain strings without throwing. Text goes
 * through ParseJSON, after TrimToJSONArray has cut leading notices when asked, and the list
 * readers then turn every element into an object so callers can read members freely. Member and
 * its typed wrappers look up one key and report missing for any other JSON kind. The intFromAny
 * and floatFromAny pairs fold numbers, numeric text and anything else into one number, with 0 as
 * the fallback. SplitValues handles the non-JSON value formats.
 */
#include "cloud/decode.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/strings.h"

namespace skerrymoor::cloud {

using nlohmann::json;

// Example: "Updates available\n[{...}]" becomes "[{...}]"; text with no "[" is returned whole, and
// ParseJSON decides whether it parses.
std::string_view TrimToJSONArray(std::string_view output) {
  size_t pos = output.find('[');
  return pos == std::string_view::npos ? output : output.substr(pos);
}

common::Result<json> ParseJSON(std::string_view text) {
  // allow_exceptions=false: a parse error gives a discarded value instead of throwing.
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    // Only two messages come out: blank or whitespace-only text reports the end of input, and
    // anything else an invalid character, whatever the parser actually met.
    if (common::TrimSpace(text).empty()) {
      return common::Fail("unexpected end of JSON input");
    }
    return common::Fail("invalid character in JSON input");
  }
  return value;
}

common::Result<std::vector<json>> ParseObjectList(std::string_view output, bool trimToArray) {
  auto parsed = ParseJSON(trimToArray ? TrimToJSONArray(output) : output);
  if (!parsed) {
    return common::Fail(parsed.error());
  }
  std::vector<json> out;
  if (parsed->is_null()) {
    return out;
  }
  if (!parsed->is_array()) {
    return common::Fail("cannot unmarshal {} into a list", parsed->type_name());
  }
  out.reserve(parsed->size());
  for (auto& element : *parsed) {
    // Moving is possible because `parsed` is a local value owned here; a non-object element stays
    // in its place as {}, so positions match the tool's list.
    out.push_back(element.is_object() ? std::move(element) : json::object());
  }
  return out;
}

common::Result<std::vector<json>> ParseObjectListUnder(std::string_view output,
                                                       std::string_view key) {
  auto parsed = ParseJSON(output);
  if (!parsed) {
    return common::Fail(parsed.error());
  }
  if (!parsed->is_object()) {
    return common::Fail("cannot unmarshal {} into an object", parsed->type_name());
  }
  std::vector<json> out;
  const json* list = Member(*parsed, key);
  if (list == nullptr || list->is_null()) {
    return out;
  }
  if (!list->is_array()) {
    return common::Fail("cannot unmarshal {} into the list \"{}\"", list->type_name(), key);
  }
  out.reserve(list->size());
  for (const auto& item : *list) {
    // `list` points into a const value, so elements are copied rather than moved.
    out.push_back(item.is_object() ? item : json::object());
  }
  return out;
}

const json* Member(const json& obj, std::string_view name) {
  if (!obj.is_object()) {
    return nullptr;
  }
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

std::string StringMember(const json& obj, std::string_view name) {
  const json* v = Member(obj, name);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

const json* ObjectMember(const json& obj, std::string_view name) {
  const json* v = Member(obj, name);
  return v != nullptr && v->is_object() ? v : nullptr;
}

const json* ArrayMember(const json& obj, std::string_view name) {
  const json* v = Member(obj, name);
  return v != nullptr && v->is_array() ? v : nullptr;
}

bool BoolMember(const json& obj, std::string_view name) {
  const json* v = Member(obj, name);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

long long intFromAny(const json* value) {
  if (value == nullptr) {
    return 0;
  }
  if (value->is_number_integer()) {
    return value->get<long long>();
  }
  if (value->is_number_unsigned()) {
    auto u = value->get<unsigned long long>();
    // An unsigned value above the long long maximum clamps to that maximum.
    return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
               ? std::numeric_limits<long long>::max()
               : static_cast<long long>(u);
  }
  if (value->is_number_float()) {
    double d = value->get<double>();
    // 9.2e18 stays below the long long maximum of about 9.223e18, so the cast below never goes out
    // of range; such floats, NaN and infinity read as 0. Example: 3.9 gives 3, -3.9 gives -3.
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) {
      return 0;
    }
    return static_cast<long long>(d);  // truncates toward zero
  }
  if (value->is_string()) {
    const auto& s = value->get_ref<const std::string&>();
    long long out = 0;
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    // from_chars accepts a leading "-" but not "+", so one "+" is skipped first; "+12" gives 12,
    // while "12abc" and " 12" give 0 because the parse must reach the end.
    if (begin != end && *begin == '+') {
      ++begin;
    }
    auto [ptr, ec] = std::from_chars(begin, end, out, 10);
    return ec == std::errc() && ptr == end ? out : 0;
  }
  return 0;
}

long long intFromAny(const json& obj, std::string_view name) {
  return intFromAny(Member(obj, name));
}

double floatFromAny(const json* value) {
  if (value == nullptr) {
    return 0;
  }
  if (value->is_number()) {
    return value->get<double>();
  }
  if (value->is_string()) {
    const auto& s = value->get_ref<const std::string&>();
    double out = 0;
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    if (begin != end && *begin == '+') {
      ++begin;
    }
    auto [ptr, ec] = std::from_chars(begin, end, out);
    // Out-of-range text sets an error code and reads as 0; "nan" and "inf" parse but fail the
    // finiteness check, and "1e3" gives 1000.
    return ec == std::errc() && ptr == end && std::isfinite(out) ? out : 0;
  }
  return 0;
}

double floatFromAny(const json& obj, std::string_view name) {
  return floatFromAny(Member(obj, name));
}

std::vector<std::string> SplitValues(std::string_view output) {
  std::vector<std::string> out;
  // Example: "  a \n\n b\n" gives ["a", "b"].
  for (const auto& line : common::Split(common::TrimSpace(output), "\n")) {
    auto trimmed = common::TrimSpace(line);
    if (!trimmed.empty()) {
      out.emplace_back(trimmed);
    }
  }
  return out;
}

}  // namespace skerrymoor::cloud
