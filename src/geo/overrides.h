// The seed overrides built into the program: known cities of common regions,
// written once per seed version into the store's guess cache.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "geo/guess.h"

namespace skerrymoor::db {
class DB;
}

namespace skerrymoor::geo {

// Setting this variable to exactly "1" rewrites the seed on every start.
inline constexpr std::string_view kForceSeedEnv = "SKERRYMOOR_GEO_FORCE_SEED";

// The seed document as parsed.
struct OverrideSet {
  std::map<std::string, Guess> lookup;  // lower-case cloud + ":" + lower-case region
  std::string version;
  std::optional<common::Error> error;  // set when the document did not parse
};

// The JSON seed document shipped with the program ({"version":..., "overrides":[...]}).
std::string_view SeedDocument();

// Parses a seed document. On failure the set is empty and `error` reads
// "failed to parse geo overrides: <cause>". Pure; any thread.
OverrideSet parseOverrides(std::string_view document);

// The built-in seed, parsed on first use; concurrent first callers wait for
// that one parse. Any thread.
const OverrideSet& loadOverrides();

// The seed's answer for a region: cloud as given, region in lower case.
// Nothing when the region is not seeded or the seed failed to parse. Any thread.
std::optional<Guess> overrideGuess(std::string_view cloud, std::string_view region);

// The marker key that records that a seed version was written:
// "geo:overrides:applied:<version>".
std::string overridesMarkerKey(std::string_view version);

// Writes the built-in seed into the guess cache once per seed version (every
// time when SKERRYMOOR_GEO_FORCE_SEED is "1"). A null store does nothing.
// Fails only when the seed document does not parse; store failures are
// ignored. Called once at start-up, before the adapters; any thread.
common::Status ApplyOverrides(db::DB* store);

// ApplyOverrides over a given seed and force flag, for tests.
common::Status applyOverrides(db::DB* store, const OverrideSet& seed, bool force);

}  // namespace skerrymoor::geo
