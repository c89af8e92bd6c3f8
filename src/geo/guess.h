// Where a provider region is: a city and its coordinates, from the store's
// cache, the built-in seed overrides or a rule-based guess.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"

namespace skerrymoor::db {
class DB;
}

namespace skerrymoor::geo {

// The answer for one region. Lat/Lon in decimal degrees, north and east positive.
struct Guess {
  std::string City;
  double Lat = 0;
  double Lon = 0;

  friend bool operator==(const Guess&, const Guess&) = default;
};

// Cached guesses are recomputed after a year.
inline constexpr std::chrono::hours kGuessTTL{8760};

// The cached JSON form, {"city":"London","lat":51.5072,"lon":-0.1276}: keys in
// that order, numbers in their shortest round-trip form. Fails only for
// coordinates that JSON cannot carry (NaN, infinities).
common::Result<std::string> EncodeGuess(const Guess& guess);
// Reads the JSON form; keys match without regard to case, unknown keys are
// ignored, missing ones stay empty/zero. A non-object or a wrongly typed
// field is an error.
common::Result<Guess> DecodeGuess(std::string_view json);

// The store key of a region's cached guess: "geo:guess:v4:<cloud>:<region>",
// the cloud as given and the region in lower case.
std::string cacheKey(std::string_view cloud, std::string_view region);

// The city and coordinates of a region; never fails and always names a city.
// Order: the cached guess (at most kGuessTTL old, and not all-empty), then the
// seed overrides, then guessHeuristic; a freshly computed answer is written
// back to the cache. `store` may be null (no cache is read or written);
// `name` is the provider's display name, or the identifier again.
// Any thread, concurrently.
Guess GetOrGuess(db::DB* store, std::string_view cloud, std::string_view region,
                 std::string_view name);

}  // namespace skerrymoor::geo
