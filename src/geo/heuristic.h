// Rule-based placement of regions that neither the cache nor the seed knows.
#pragma once

#include <optional>
#include <string_view>

#include "geo/guess.h"

namespace skerrymoor::geo {

// The exact-table entry for a Hetzner, Azure or GCP region (region compared in
// lower case, cloud exactly), or nullopt. Any thread.
std::optional<Guess> exactGuess(std::string_view cloud, std::string_view region);

// The first matching rule: the exact table, then prefix/substring rules on the
// lower-cased identifier, then keyword rules on identifier + " " + name;
// Frankfurt when nothing matches. Pure; any thread.
Guess guessHeuristic(std::string_view cloud, std::string_view region, std::string_view name);

}  // namespace skerrymoor::geo
