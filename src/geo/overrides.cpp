/*
 * Turns a JSON seed document compiled into the program into a map from "cloud:region" keys to
 * guessed cities and coordinates, and copies that map into the store's guess cache.
 * decodeOverridesFile validates the text into plain structs, parseOverrides folds them into an
 * OverrideSet, and loadOverrides parses the built-in seed once per process. applyOverrides writes
 * each entry under cacheKey and then a version marker, so later starts with the same seed version
 * skip the writes unless forced; ApplyOverrides reads the force flag from the environment.
 * overrideGuess answers single lookups from the same parsed seed without touching the store.
 */
#include "geo/overrides.h"

#include <nlohmann/json.hpp>

#include "common/strings.h"
#include "db/db.h"
#include "geo/json_fields.h"
#include "platform/env.h"

namespace skerrymoor::geo {
namespace {

// Version and entries are bumped together: a new version is written once into
// every user's cache.
constexpr std::string_view kSeedDocument = R"json({
  "version": "2025-12-24-geo-seed-2",
  "overrides": [
    {"cloud": "azure", "region": "uksouth", "city": "London", "lat": 51.5072, "lon": -0.1276},
    {"cloud": "azure", "region": "ukwest", "city": "Cardiff", "lat": 51.4816, "lon": -3.1791},
    {"cloud": "azure", "region": "francecentral", "city": "Paris", "lat": 48.8566, "lon": 2.3522},
    {"cloud": "azure", "region": "francesouth", "city": "Marseille", "lat": 43.2965, "lon": 5.3698},
    {"cloud": "azure", "region": "germanywestcentral", "city": "Frankfurt", "lat": 50.1109, "lon": 8.6821},
    {"cloud": "azure", "region": "germanynorth", "city": "Berlin", "lat": 52.52, "lon": 13.405},
    {"cloud": "azure", "region": "swedencentral", "city": "Stockholm", "lat": 59.3293, "lon": 18.0686},
    {"cloud": "azure", "region": "norwayeast", "city": "Oslo", "lat": 59.9139, "lon": 10.7522},
    {"cloud": "azure", "region": "norwaywest", "city": "Bergen", "lat": 60.3913, "lon": 5.3221},
    {"cloud": "azure", "region": "polandcentral", "city": "Warsaw", "lat": 52.2297, "lon": 21.0122},
    {"cloud": "azure", "region": "spaincentral", "city": "Madrid", "lat": 40.4168, "lon": -3.7038},
    {"cloud": "azure", "region": "switzerlandnorth", "city": "Zurich", "lat": 47.3769, "lon": 8.5417},
    {"cloud": "azure", "region": "switzerlandwest", "city": "Geneva", "lat": 46.2044, "lon": 6.1432},
    {"cloud": "azure", "region": "italynorth", "city": "Milan", "lat": 45.4642, "lon": 9.19},
    {"cloud": "azure", "region": "centralindia", "city": "Pune", "lat": 18.5204, "lon": 73.8567},
    {"cloud": "azure", "region": "southindia", "city": "Chennai", "lat": 13.0827, "lon": 80.2707},
    {"cloud": "azure", "region": "westindia", "city": "Mumbai", "lat": 19.076, "lon": 72.8777},
    {"cloud": "azure", "region": "japaneast", "city": "Tokyo", "lat": 35.6762, "lon": 139.6503},
    {"cloud": "azure", "region": "japanwest", "city": "Osaka", "lat": 34.6937, "lon": 135.5023},
    {"cloud": "azure", "region": "koreacentral", "city": "Seoul", "lat": 37.5665, "lon": 126.978},
    {"cloud": "azure", "region": "koreasouth", "city": "Busan", "lat": 35.1796, "lon": 129.0756},
    {"cloud": "azure", "region": "southeastasia", "city": "Singapore", "lat": 1.3521, "lon": 103.8198},
    {"cloud": "azure", "region": "eastasia", "city": "Hong Kong", "lat": 22.3193, "lon": 114.1694},
    {"cloud": "azure", "region": "taiwan", "city": "Taipei", "lat": 25.033, "lon": 121.5654},
    {"cloud": "azure", "region": "indonesiacentral", "city": "Jakarta", "lat": -6.2088, "lon": 106.8456},
    {"cloud": "azure", "region": "malaysiawest", "city": "Kuala Lumpur", "lat": 3.139, "lon": 101.6869},
    {"cloud": "gcp", "region": "us-east4", "city": "Ashburn", "lat": 39.0438, "lon": -77.4874},
    {"cloud": "gcp", "region": "us-east1", "city": "Charleston", "lat": 32.7765, "lon": -79.9311},
    {"cloud": "gcp", "region": "us-east5", "city": "Columbus", "lat": 39.9612, "lon": -82.9988},
    {"cloud": "gcp", "region": "us-central1", "city": "Des Moines", "lat": 41.5868, "lon": -93.625},
    {"cloud": "gcp", "region": "us-south1", "city": "Dallas", "lat": 32.7767, "lon": -96.797},
    {"cloud": "gcp", "region": "europe-west1", "city": "Brussels", "lat": 50.8503, "lon": 4.3517},
    {"cloud": "gcp", "region": "europe-west2", "city": "London", "lat": 51.5072, "lon": -0.1276},
    {"cloud": "gcp", "region": "europe-west3", "city": "Frankfurt", "lat": 50.1109, "lon": 8.6821},
    {"cloud": "gcp", "region": "europe-west4", "city": "Amsterdam", "lat": 52.3676, "lon": 4.9041},
    {"cloud": "gcp", "region": "europe-west6", "city": "Zurich", "lat": 47.3769, "lon": 8.5417},
    {"cloud": "gcp", "region": "europe-west9", "city": "Paris", "lat": 48.8566, "lon": 2.3522},
    {"cloud": "gcp", "region": "australia-southeast1", "city": "Sydney", "lat": -33.8688, "lon": 151.2093},
    {"cloud": "gcp", "region": "australia-southeast2", "city": "Melbourne", "lat": -37.8136, "lon": 144.9631},
    {"cloud": "gcp", "region": "southamerica-east1", "city": "Sao Paulo", "lat": -23.5505, "lon": -46.6333},
    {"cloud": "gcp", "region": "africa-south1", "city": "Johannesburg", "lat": -26.2041, "lon": 28.0473},
    {"cloud": "gcp", "region": "asia-southeast1", "city": "Singapore", "lat": 1.3521, "lon": 103.8198}
  ]
})json";

using nlohmann::json;

using internal::member;
using internal::readNumber;
using internal::readString;

// One decoded entry; fields absent or null in the JSON keep these defaults, so an entry without
// lat and lon decodes at 0, 0.
struct regionOverride {
  std::string Cloud;
  std::string Region;
  std::string City;
  double Lat = 0;
  double Lon = 0;
};

// An empty Version and no entries result when the text is JSON null, and no entries when the
// overrides field is missing or null.
struct overridesFile {
  std::string Version;
  std::vector<regionOverride> Overrides;
};

// Rejects broken text, a non-object document, a non-string version, a non-list overrides field and
// any non-object entry; the first failure aborts the whole decode, so no partial file is ever
// returned.
common::Result<overridesFile> decodeOverridesFile(std::string_view document) {
  auto parsed = internal::parseObject(document, "document");
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  overridesFile file;
  if (!*parsed) {
    return file;
  }
  const json& doc = **parsed;
  if (auto st = readString(doc, "version", file.Version); !st) {
    return std::unexpected(st.error());
  }
  const json* list = member(doc, "overrides");
  if (list == nullptr || list->is_null()) {
    return file;
  }
  if (!list->is_array()) {
    return common::Fail("field overrides is not a list");
  }
  for (const json& item : *list) {
    if (!item.is_object()) {
      return common::Fail("override entry is not an object");
    }
    regionOverride o;
    // The initializer list runs all five reads before the loop checks any, and each reader writes
    // only on success; the first failure in listed order (cloud, region, city, lat, lon) is the
    // one reported. A lat given as "51.5" fails as not a number.
    for (auto st : {readString(item, "cloud", o.Cloud), readString(item, "region", o.Region),
                    readString(item, "city", o.City), readNumber(item, "lat", o.Lat),
                    readNumber(item, "lon", o.Lon)}) {
      if (!st) {
        return std::unexpected(st.error());
      }
    }
    file.Overrides.push_back(std::move(o));
  }
  return file;
}

}  // namespace

std::string_view SeedDocument() { return kSeedDocument; }

// Does not throw on bad input: failure comes back through set.error, with an empty lookup and an
// empty version.
OverrideSet parseOverrides(std::string_view document) {
  OverrideSet set;
  auto file = decodeOverridesFile(document);
  if (!file) {
    set.error = common::Error::WithContext("failed to parse geo overrides", file.error());
    return set;
  }
  set.version = file->Version;
  for (auto& o : file->Overrides) {
    // Both parts are lower-cased, so {"cloud": "GCP", "region": "Europe-West2"} is stored under
    // "gcp:europe-west2".
    std::string key = common::ToLower(o.Cloud);
    key.append(":").append(common::ToLower(o.Region));
    // A later entry for the same region replaces an earlier one.
    set.lookup.insert_or_assign(std::move(key), Guess{std::move(o.City), o.Lat, o.Lon});
  }
  return set;
}

// Allocated on the heap and never deleted, so the reference stays valid through shutdown; a seed
// that fails to parse is kept as well, and every later call sees the same error.
const OverrideSet& loadOverrides() {
  // The static's initialisation is the run-once latch; kept for the process.
  static const OverrideSet* const seed = new OverrideSet(parseOverrides(kSeedDocument));
  return *seed;
}

std::optional<Guess> overrideGuess(std::string_view cloud, std::string_view region) {
  const OverrideSet& seed = loadOverrides();
  if (seed.error) {
    return std::nullopt;
  }
  // Only the region is lower-cased: ("azure", "UKSouth") builds "azure:uksouth" and returns London
  // at 51.5072, -0.1276, while ("Azure", "uksouth") builds "Azure:uksouth" and finds nothing.
  std::string key(cloud);
  key.append(":").append(common::ToLower(region));
  if (auto it = seed.lookup.find(key); it != seed.lookup.end()) {
    return it->second;
  }
  return std::nullopt;
}

// The version is appended unchanged, so a new version string yields a new marker and one more
// write of every entry.
std::string overridesMarkerKey(std::string_view version) {
  return std::string("geo:overrides:applied:").append(version);
}

// The store check comes first, so a null store succeeds even when the seed failed to parse.
common::Status applyOverrides(db::DB* store, const OverrideSet& seed, bool force) {
  if (store == nullptr) {
    return common::Ok();
  }
  if (seed.error) {
    return common::Fail(*seed.error);
  }
  const std::string marker = overridesMarkerKey(seed.version);
  // Unless forced, a marker already stored for this exact version skips all writes; a marker from
  // an older version does not.
  if (!force && store->GetCache(marker)) {
    return common::Ok();
  }
  // Entries are written before the marker, so a run that stops part-way leaves no marker and the
  // next start writes them all again.
  for (const auto& [key, guess] : seed.lookup) {
    // Splits at the first colon, which parseOverrides put between cloud and region:
    // "gcp:europe-west2" gives cloud "gcp" and region "europe-west2".
    const auto colon = key.find(':');
    const std::string_view k(key);
    auto json = EncodeGuess(guess);
    // An entry that EncodeGuess cannot encode is skipped without failing the apply.
    if (!json) {
      continue;
    }
    (void)store->SetCache(cacheKey(k.substr(0, colon), k.substr(colon + 1)), *json);
  }
  (void)store->SetCache(marker, "1");
  return common::Ok();
}

// Returns before reading the environment or parsing the built-in seed when there is no store.
common::Status ApplyOverrides(db::DB* store) {
  if (store == nullptr) {
    return common::Ok();
  }
  // Only the exact value "1" forces a rewrite; an unset variable, "true" or "01" all compare
  // unequal.
  const bool force = platform::GetEnv(kForceSeedEnv) == std::optional<std::string>("1");
  return applyOverrides(store, loadOverrides(), force);
}

}  // namespace skerrymoor::geo
