// A small JMESPath evaluator for the --query option of az and aws: fields,
// sub-expressions, indexes, [*] and [] projections, filters with == and !=,
// multi-select hashes and lists, pipes, literals and sort_by/length.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloudsim/json.h"

namespace skerrymoor::cloudsim {

// Evaluates `expression` against `data`. nullopt when the expression does not
// parse (the real tools refuse such a query before doing anything).
// Thread-safe: no shared state.
std::optional<Json> EvaluateQuery(std::string_view expression, const Json& data);

}  // namespace skerrymoor::cloudsim
