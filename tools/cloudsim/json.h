// The JSON type of the simulator: member order is kept so that output reads
// like the real tools' output.
#pragma once

#include <nlohmann/json.hpp>

namespace skerrymoor::cloudsim {

using Json = nlohmann::ordered_json;

}  // namespace skerrymoor::cloudsim
