/*
 * Places a provider region at a city with coordinates using fixed rules. A compile-time table of
 * known regions, indexed lazily by "cloud:region", answers exactGuess. guessHeuristic tries that
 * table first, then prefix and substring rules on the lower-cased identifier, then keyword rules
 * on the identifier joined with the display name, and returns the first match, or Frankfurt.
 * Because rules run in a fixed order, an earlier rule shadows any later one that would also match.
 */
#include "geo/heuristic.h"

#include <array>
#include <initializer_list>
#include <string>
#include <unordered_map>

#include "common/strings.h"

namespace skerrymoor::geo {
namespace {

// The views point at string literals inside a constexpr array, so the index can keep pointers to
// rows.
struct ExactRow {
  std::string_view cloud;
  std::string_view region;
  struct {
    std::string_view city;
    double lat;
    double lon;
  } place;
};

// Known data-centre cities of Hetzner, Azure and GCP regions.
constexpr auto kExactTable = std::to_array<ExactRow>({
    {"hetzner", "ash", {"Ashburn", 39.04, -77.49}},
    {"hetzner", "hil", {"Hillsboro", 45.52, -122.99}},
    {"hetzner", "sin", {"Singapore", 1.35, 103.82}},
    {"hetzner", "fsn1", {"Falkenstein", 50.47, 12.37}},
    {"hetzner", "hel1", {"Helsinki", 60.17, 24.94}},
    {"hetzner", "nbg1", {"Nuremberg", 49.45, 11.08}},
    {"azure", "ukwest", {"Cardiff", 51.4816, -3.1791}},
    {"azure", "westus", {"San Jose", 37.3382, -121.8863}},
    {"azure", "eastus", {"Ashburn", 39.0438, -77.4874}},
    {"azure", "taiwan", {"Taipei", 25.033, 121.5654}},
    {"azure", "uksouth", {"London", 51.5072, -0.1276}},
    {"azure", "westus2", {"Seattle", 47.6062, -122.3321}},
    {"azure", "eastasia", {"Hong Kong", 22.3193, 114.1694}},
    {"azure", "centralus", {"Des Moines", 41.5868, -93.625}},
    {"azure", "westindia", {"Mumbai", 19.076, 72.8777}},
    {"azure", "japaneast", {"Tokyo", 35.6762, 139.6503}},
    {"azure", "japanwest", {"Osaka", 34.6937, 135.5023}},
    {"azure", "italynorth", {"Milan", 45.4642, 9.19}},
    {"azure", "southindia", {"Chennai", 13.0827, 80.2707}},
    {"azure", "westeurope", {"Amsterdam", 52.3676, 4.9041}},
    {"azure", "koreasouth", {"Busan", 35.1796, 129.0756}},
    {"azure", "norwayeast", {"Oslo", 59.9139, 10.7522}},
    {"azure", "norwaywest", {"Bergen", 60.3913, 5.3221}},
    {"azure", "austriaeast", {"Vienna", 48.2082, 16.3738}},
    {"azure", "francesouth", {"Marseille", 43.2965, 5.3698}},
    {"azure", "northeurope", {"Dublin", 53.3498, -6.2603}},
    {"azure", "koreacentral", {"Seoul", 37.5665, 126.978}},
    {"azure", "malaysiawest", {"Kuala Lumpur", 3.139, 101.6869}},
    {"azure", "spaincentral", {"Madrid", 40.4168, -3.7038}},
    {"azure", "centralindia", {"Delhi", 28.6139, 77.209}},
    {"azure", "germanynorth", {"Berlin", 52.52, 13.405}},
    {"azure", "jioindiawest", {"Mumbai", 19.076, 72.8777}},
    {"azure", "southeastasia", {"Singapore", 1.3521, 103.8198}},
    {"azure", "swedencentral", {"Stockholm", 59.3293, 18.0686}},
    {"azure", "francecentral", {"Paris", 48.8566, 2.3522}},
    {"azure", "polandcentral", {"Warsaw", 52.2297, 21.0122}},
    {"azure", "jioindiacentral", {"Delhi", 28.6139, 77.209}},
    {"azure", "switzerlandwest", {"Geneva", 46.2044, 6.1432}},
    {"azure", "indonesiacentral", {"Jakarta", -6.2088, 106.8456}},
    {"azure", "switzerlandnorth", {"Zurich", 47.3769, 8.5417}},
    {"azure", "germanywestcentral", {"Frankfurt", 50.1109, 8.6821}},
    {"gcp", "us-east1", {"Charleston", 32.7765, -79.9311}},
    {"gcp", "us-east4", {"Ashburn", 39.0438, -77.4874}},
    {"gcp", "us-east5", {"Columbus", 39.9612, -82.9988}},
    {"gcp", "us-west1", {"San Jose", 37.3382, -121.8863}},
    {"gcp", "us-west2", {"Portland", 45.5152, -122.6784}},
    {"gcp", "us-west3", {"Salt Lake City", 40.7608, -111.891}},
    {"gcp", "us-west4", {"Las Vegas", 36.1699, -115.1398}},
    {"gcp", "us-south1", {"Dallas", 32.7767, -96.797}},
    {"gcp", "us-central1", {"Des Moines", 41.5868, -93.625}},
    {"gcp", "asia-east1", {"Taipei", 25.033, 121.5654}},
    {"gcp", "asia-east2", {"Hong Kong", 22.3193, 114.1694}},
    {"gcp", "asia-south1", {"Mumbai", 19.076, 72.8777}},
    {"gcp", "asia-south2", {"Delhi", 28.6139, 77.209}},
    {"gcp", "asia-southeast1", {"Singapore", 1.3521, 103.8198}},
    {"gcp", "asia-southeast2", {"Jakarta", -6.2088, 106.8456}},
    {"gcp", "asia-northeast1", {"Tokyo", 35.6762, 139.6503}},
    {"gcp", "asia-northeast2", {"Osaka", 34.6937, 135.5023}},
    {"gcp", "asia-northeast3", {"Seoul", 37.5665, 126.978}},
    {"gcp", "europe-west1", {"Brussels", 50.8503, 4.3517}},
    {"gcp", "europe-west2", {"London", 51.5072, -0.1276}},
    {"gcp", "europe-west3", {"Frankfurt", 50.1109, 8.6821}},
    {"gcp", "europe-west4", {"Amsterdam", 52.3676, 4.9041}},
    {"gcp", "europe-west6", {"Zurich", 47.3769, 8.5417}},
    {"gcp", "europe-west8", {"Milan", 45.4642, 9.19}},
    {"gcp", "europe-west9", {"Paris", 48.8566, 2.3522}},
    {"gcp", "europe-west10", {"Berlin", 52.52, 13.405}},
    {"gcp", "europe-west12", {"Turin", 45.0703, 7.6869}},
    {"gcp", "europe-north1", {"Helsinki", 60.1699, 24.9384}},
    {"gcp", "europe-north2", {"Stockholm", 59.3293, 18.0686}},
    {"gcp", "europe-central2", {"Warsaw", 52.2297, 21.0122}},
    {"gcp", "europe-southwest1", {"Madrid", 40.4168, -3.7038}},
    {"gcp", "africa-south1", {"Johannesburg", -26.2041, 28.0473}},
    {"gcp", "australia-southeast1", {"Sydney", -33.8688, 151.2093}},
    {"gcp", "australia-southeast2", {"Melbourne", -37.8136, 144.9631}},
});

// Initialized once on first call, even with concurrent callers, and never deleted. Stored pointers
// point into kExactTable, which has static storage. Keys are written as in the table, in lower
// case; a duplicate key would keep the first row.
const std::unordered_map<std::string, const ExactRow*>& exactIndex() {
  static const auto* const index = [] {
    auto* m = new std::unordered_map<std::string, const ExactRow*>();
    for (const auto& row : kExactTable) {
      std::string key(row.cloud);
      key.append(":").append(row.region);
      m->emplace(std::move(key), &row);
    }
    return m;
  }();
  return *index;
}

// Copies the city into an owning Guess, so results never point into the tables.
Guess place(std::string_view city, double lat, double lon) {
  return Guess{std::string(city), lat, lon};
}

// Each of these fallback cities except Sao Paulo uses the same coordinates as an exact-table entry
// for that city.
Guess desMoines() { return place("Des Moines", 41.5868, -93.625); }
Guess frankfurt() { return place("Frankfurt", 50.1109, 8.6821); }
Guess delhi() { return place("Delhi", 28.6139, 77.209); }
Guess sydney() { return place("Sydney", -33.8688, 151.2093); }
Guess johannesburg() { return place("Johannesburg", -26.2041, 28.0473); }
Guess saoPaulo() { return place("Sao Paulo", -23.5505, -46.6333); }

// A case-sensitive substring test that returns true at the first word found, so callers pass
// lower-cased text.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

}  // namespace

// Only the region is lower-cased, so a cloud such as "GCP" never matches. Example: ("azure",
// "UKSouth") builds "azure:uksouth" and returns London.
std::optional<Guess> exactGuess(std::string_view cloud, std::string_view region) {
  std::string key(cloud);
  key.append(":").append(common::ToLower(region));
  const auto& index = exactIndex();
  if (auto it = index.find(key); it != index.end()) {
    const ExactRow& row = *it->second;
    return place(row.place.city, row.place.lat, row.place.lon);
  }
  return std::nullopt;
}

Guess guessHeuristic(std::string_view cloud, std::string_view region, std::string_view name) {
  const std::string r = common::ToLower(region);

  if (auto exact = exactGuess(cloud, r)) {
    return *exact;
  }
  if (cloud == "gcp" && r.starts_with("us-")) {
    return desMoines();
  }
  // southcentralus and northcentralus, which are not in the exact table, land here. eastus2 does
  // not end in "us" and falls through.
  if (cloud == "azure" && r.ends_with("us")) {
    return desMoines();
  }
  // contains also covers the prefix case. Because of this order, an identifier containing both
  // "europe" and "asia" goes to Frankfurt.
  if (r.starts_with("europe-") || contains(r, "europe")) {
    return frankfurt();
  }
  if (r.starts_with("asia-") || contains(r, "asia")) {
    return delhi();
  }
  if (r.starts_with("australia")) {
    return sydney();
  }
  if (r.starts_with("africa-") || contains(r, "africa")) {
    return johannesburg();
  }
  if (r.starts_with("southamerica-") || contains(r, "brazil")) {
    return saoPaulo();
  }

  // Keyword rules look at the display name as well; plain substrings, so short
  // words such as "uk" and "nz" also match inside longer words.
  std::string text(region);
  // The original region, not r, is joined with the name, and the whole is lower-cased once.
  // Example: ("aws", "ap-northeast-1", "Asia Pacific (Tokyo)") gives "ap-northeast-1 asia pacific
  // (tokyo)", which matches "asia" and returns Delhi.
  text.append(" ").append(name);
  const std::string t = common::ToLower(text);
  if (containsAny(t, {"asia", "indonesia", "japan", "korea", "malaysia", "singapore", "hongkong",
                      "taiwan", "thailand", "vietnam", "philippines"})) {
    return delhi();
  }
  if (contains(t, "africa")) {
    return johannesburg();
  }
  // Both the spaced and the joined spelling are listed, so either form matches.
  if (containsAny(t, {"south america", "southamerica", "brazil", "chile", "argentina"})) {
    return saoPaulo();
  }
  if (containsAny(t, {"australia", "new zealand", "nz"})) {
    return sydney();
  }
  // Text matching no keyword also ends in Frankfurt. For example, ("aws", "ca-central-1", "Canada
  // (Central)") matches nothing above and reaches the final return.
  if (containsAny(t, {"europe", "uk", "france", "germany", "italy", "spain", "poland",
                      "switzerland", "sweden", "norway", "netherlands"})) {
    return frankfurt();
  }
  return frankfurt();
}

}  // namespace skerrymoor::geo
