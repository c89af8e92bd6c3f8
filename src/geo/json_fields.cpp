/*
 * Shared JSON helpers: parseObject turns text into an object, or nothing for JSON null, and
 * member, readString and readNumber pull typed fields from such an object. The readers write their
 * output only when the field is present, non-null and of the right type.
 */
#include "geo/json_fields.h"

#include <cmath>

#include "common/strings.h"

namespace skerrymoor::geo::internal {

using nlohmann::json;

const json* member(const json& object, std::string_view name) {
  // A linear scan over every member; if two keys differ only in case, the first in iteration order
  // is the one returned.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (common::EqualsIgnoreCase(it.key(), name)) {
      return &it.value();
    }
  }
  return nullptr;
}

common::Status readString(const json& object, std::string_view name, std::string& out) {
  const json* v = member(object, name);
  if (v == nullptr || v->is_null()) {
    return common::Ok();
  }
  if (!v->is_string()) {
    return common::Fail("field {} is not a string", name);
  }
  out = v->get<std::string>();
  return common::Ok();
}

common::Status readNumber(const json& object, std::string_view name, double& out) {
  const json* v = member(object, name);
  if (v == nullptr || v->is_null()) {
    return common::Ok();
  }
  if (!v->is_number()) {
    return common::Fail("field {} is not a number", name);
  }
  // Integers are widened to double here; the finite check runs after the write, so on an
  // out-of-range failure `out` has already changed.
  out = v->get<double>();
  if (!std::isfinite(out)) {
    return common::Fail("field {} is out of range", name);
  }
  return common::Ok();
}

common::Result<std::optional<json>> parseObject(std::string_view text, std::string_view what) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return common::Fail("{}", e.what());
  }
  if (doc.is_null()) {
    return std::nullopt;
  }
  if (!doc.is_object()) {
    return common::Fail("{} is not an object", what);
  }
  return doc;
}

}  // namespace skerrymoor::geo::internal
