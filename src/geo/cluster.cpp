/*
 * Maps provider regions to a fixed set of anchor cities and groups them into clusters. A table
 * built lazily from kMappingRows, with coordinates from overrideGuess or exactGuess where known,
 * is indexed by "cloud:region" and consulted first by ClusterByAnchors. A region without a usable
 * row falls back to the nearest anchor by great-circle distance, and one with neither lands in the
 * Unknown cluster. The order of kAnchors sets both the output order and the tie-break in
 * findNearestAnchor. Once built, the shared table is only read.
 */
#include "geo/cluster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "geo/heuristic.h"
#include "geo/overrides.h"

namespace skerrymoor::geo {
namespace {

// Distances come out in kilometres because this radius is in kilometres.
constexpr double kEarthRadiusKm = 6371.0;

// ClusterByAnchors emits clusters in this order, and findNearestAnchor keeps the earlier anchor on
// a tie. Each Name must equal the anchor strings used in kMappingRows, because anchorIndex matches
// names by exact comparison.
constexpr auto kAnchors = std::to_array<Anchor>({
    {"Virginia", 37.43, -79.0},
    {"Texas", 29.42, -98.5},
    {"California", 37.35, -121.95},
    {"Toronto", 43.65, -79.38},
    {"Sao Paulo", -23.55, -46.63},
    {"Dublin", 53.35, -6.26},
    {"Amsterdam", 52.37, 4.9},
    {"Stockholm", 59.33, 18.07},
    {"Zurich", 47.38, 8.54},
    {"Dubai", 25.2, 55.27},
    {"Johannesburg", -26.2, 28.05},
    {"Mumbai", 19.08, 72.88},
    {"Singapore", 1.35, 103.82},
    {"Tokyo", 35.68, 139.77},
    {"Sydney", -33.87, 151.21},
});

// The views point at string literals, so they stay valid for the whole program.
struct MappingRow {
  std::string_view cloud;
  std::string_view region;
  std::string_view anchor;
};

// The table decides over distance: e.g. vultr:ord and vultr:hnl are Texas, the
// UK regions Dublin.
constexpr auto kMappingRows = std::to_array<MappingRow>({
    {"azure", "eastus", "Virginia"},
    {"azure", "eastus2", "Virginia"},
    {"azure", "eastus2euap", "Virginia"},
    {"azure", "eastusstg", "Virginia"},
    {"gcp", "us-east4", "Virginia"},
    {"gcp", "us-east1", "Virginia"},
    {"gcp", "us-east5", "Virginia"},
    {"hetzner", "ash", "Virginia"},
    {"aws", "us-east-1", "Virginia"},
    {"aws", "us-east-2", "Virginia"},
    {"vultr", "ewr", "Virginia"},
    {"vultr", "mia", "Virginia"},
    {"vultr", "atl", "Virginia"},
    {"azure", "southcentralus", "Texas"},
    {"azure", "southcentralusstg", "Texas"},
    {"azure", "centralus", "Texas"},
    {"azure", "centraluseuap", "Texas"},
    {"azure", "northcentralus", "Texas"},
    {"azure", "westcentralus", "Texas"},
    {"azure", "mexicocentral", "Texas"},
    {"gcp", "us-central1", "Texas"},
    {"gcp", "us-south1", "Texas"},
    {"aws", "mx-central-1", "Texas"},
    {"vultr", "dfw", "Texas"},
    {"vultr", "ord", "Texas"},
    {"vultr", "mex", "Texas"},
    {"vultr", "hnl", "Texas"},
    {"azure", "westus", "California"},
    {"azure", "westus2", "California"},
    {"azure", "westus3", "California"},
    {"gcp", "us-west1", "California"},
    {"gcp", "us-west2", "California"},
    {"gcp", "us-west3", "California"},
    {"gcp", "us-west4", "California"},
    {"hetzner", "hil", "California"},
    {"aws", "us-west-1", "California"},
    {"aws", "us-west-2", "California"},
    {"vultr", "lax", "California"},
    {"vultr", "sjc", "California"},
    {"vultr", "sea", "California"},
    {"azure", "canadacentral", "Toronto"},
    {"azure", "canadaeast", "Toronto"},
    {"gcp", "northamerica-northeast1", "Toronto"},
    {"gcp", "northamerica-northeast2", "Toronto"},
    {"gcp", "northamerica-south1", "Toronto"},
    {"aws", "ca-central-1", "Toronto"},
    {"aws", "ca-west-1", "Toronto"},
    {"vultr", "yto", "Toronto"},
    {"azure", "brazilsouth", "Sao Paulo"},
    {"azure", "brazilsoutheast", "Sao Paulo"},
    {"azure", "chilecentral", "Sao Paulo"},
    {"gcp", "southamerica-east1", "Sao Paulo"},
    {"gcp", "southamerica-west1", "Sao Paulo"},
    {"aws", "sa-east-1", "Sao Paulo"},
    {"vultr", "sao", "Sao Paulo"},
    {"vultr", "scl", "Sao Paulo"},
    {"azure", "northeurope", "Dublin"},
    {"azure", "uksouth", "Dublin"},
    {"azure", "ukwest", "Dublin"},
    {"gcp", "europe-west2", "Dublin"},
    {"aws", "eu-west-1", "Dublin"},
    {"aws", "eu-west-2", "Dublin"},
    {"vultr", "lhr", "Dublin"},
    {"vultr", "man", "Dublin"},
    {"azure", "westeurope", "Amsterdam"},
    {"azure", "belgiumcentral", "Amsterdam"},
    {"azure", "germanywestcentral", "Amsterdam"},
    {"azure", "germanynorth", "Amsterdam"},
    {"azure", "francecentral", "Amsterdam"},
    {"azure", "francesouth", "Amsterdam"},
    {"azure", "polandcentral", "Amsterdam"},
    {"azure", "spaincentral", "Amsterdam"},
    {"gcp", "europe-west1", "Amsterdam"},
    {"gcp", "europe-west3", "Amsterdam"},
    {"gcp", "europe-west4", "Amsterdam"},
    {"gcp", "europe-west9", "Amsterdam"},
    {"gcp", "europe-west10", "Amsterdam"},
    {"gcp", "europe-central2", "Amsterdam"},
    {"gcp", "europe-southwest1", "Amsterdam"},
    {"hetzner", "fsn1", "Amsterdam"},
    {"hetzner", "nbg1", "Amsterdam"},
    {"aws", "eu-central-1", "Amsterdam"},
    {"aws", "eu-west-3", "Amsterdam"},
    {"vultr", "ams", "Amsterdam"},
    {"vultr", "fra", "Amsterdam"},
    {"vultr", "cdg", "Amsterdam"},
    {"vultr", "waw", "Amsterdam"},
    {"vultr", "mad", "Amsterdam"},
    {"azure", "swedencentral", "Stockholm"},
    {"azure", "norwayeast", "Stockholm"},
    {"azure", "norwaywest", "Stockholm"},
    {"gcp", "europe-north1", "Stockholm"},
    {"gcp", "europe-north2", "Stockholm"},
    {"hetzner", "hel1", "Stockholm"},
    {"aws", "eu-north-1", "Stockholm"},
    {"vultr", "sto", "Stockholm"},
    {"azure", "switzerlandnorth", "Zurich"},
    {"azure", "switzerlandwest", "Zurich"},
    {"azure", "italynorth", "Zurich"},
    {"azure", "austriaeast", "Zurich"},
    {"gcp", "europe-west6", "Zurich"},
    {"gcp", "europe-west8", "Zurich"},
    {"gcp", "europe-west12", "Zurich"},
    {"aws", "eu-central-2", "Zurich"},
    {"aws", "eu-south-1", "Zurich"},
    {"aws", "eu-south-2", "Zurich"},
    {"azure", "uaenorth", "Dubai"},
    {"azure", "uaecentral", "Dubai"},
    {"azure", "qatarcentral", "Dubai"},
    {"azure", "israelcentral", "Dubai"},
    {"gcp", "me-west1", "Dubai"},
    {"gcp", "me-central1", "Dubai"},
    {"gcp", "me-central2", "Dubai"},
    {"aws", "me-south-1", "Dubai"},
    {"aws", "me-central-1", "Dubai"},
    {"aws", "il-central-1", "Dubai"},
    {"vultr", "tlv", "Dubai"},
    {"azure", "southafricanorth", "Johannesburg"},
    {"azure", "southafricawest", "Johannesburg"},
    {"gcp", "africa-south1", "Johannesburg"},
    {"aws", "af-south-1", "Johannesburg"},
    {"vultr", "jnb", "Johannesburg"},
    {"azure", "centralindia", "Mumbai"},
    {"azure", "westindia", "Mumbai"},
    {"azure", "southindia", "Mumbai"},
    {"azure", "jioindiawest", "Mumbai"},
    {"azure", "jioindiacentral", "Mumbai"},
    {"gcp", "asia-south1", "Mumbai"},
    {"gcp", "asia-south2", "Mumbai"},
    {"aws", "ap-south-1", "Mumbai"},
    {"aws", "ap-south-2", "Mumbai"},
    {"vultr", "bom", "Mumbai"},
    {"vultr", "del", "Mumbai"},
    {"vultr", "blr", "Mumbai"},
    {"azure", "southeastasia", "Singapore"},
    {"azure", "malaysiawest", "Singapore"},
    {"azure", "indonesiacentral", "Singapore"},
    {"gcp", "asia-southeast1", "Singapore"},
    {"gcp", "asia-southeast2", "Singapore"},
    {"hetzner", "sin", "Singapore"},
    {"aws", "ap-southeast-1", "Singapore"},
    {"aws", "ap-southeast-3", "Singapore"},
    {"aws", "ap-southeast-5", "Singapore"},
    {"aws", "ap-southeast-7", "Singapore"},
    {"vultr", "sgp", "Singapore"},
    {"azure", "japaneast", "Tokyo"},
    {"azure", "japanwest", "Tokyo"},
    {"azure", "koreacentral", "Tokyo"},
    {"azure", "koreasouth", "Tokyo"},
    {"azure", "eastasia", "Tokyo"},
    {"gcp", "asia-northeast1", "Tokyo"},
    {"gcp", "asia-northeast2", "Tokyo"},
    {"gcp", "asia-northeast3", "Tokyo"},
    {"gcp", "asia-east1", "Tokyo"},
    {"gcp", "asia-east2", "Tokyo"},
    {"aws", "ap-northeast-1", "Tokyo"},
    {"aws", "ap-northeast-2", "Tokyo"},
    {"aws", "ap-northeast-3", "Tokyo"},
    {"aws", "ap-east-1", "Tokyo"},
    {"aws", "ap-east-2", "Tokyo"},
    {"vultr", "nrt", "Tokyo"},
    {"vultr", "itm", "Tokyo"},
    {"vultr", "icn", "Tokyo"},
    {"azure", "australiaeast", "Sydney"},
    {"azure", "australiasoutheast", "Sydney"},
    {"azure", "australiacentral", "Sydney"},
    {"azure", "australiacentral2", "Sydney"},
    {"azure", "newzealandnorth", "Sydney"},
    {"gcp", "australia-southeast1", "Sydney"},
    {"gcp", "australia-southeast2", "Sydney"},
    {"aws", "ap-southeast-2", "Sydney"},
    {"aws", "ap-southeast-4", "Sydney"},
    {"aws", "ap-southeast-6", "Sydney"},
    {"vultr", "syd", "Sydney"},
    {"vultr", "mel", "Sydney"},
});

// rows keeps the order of kMappingRows, and index maps each "cloud:region" key to a position in
// rows. If two rows shared a key, emplace would keep the first position while both rows stayed in
// rows.
struct MappingTable {
  std::vector<RegionMapping> rows;
  std::unordered_map<std::string, std::size_t> index;  // "cloud:region" -> row
};

// A function-local static is initialized once, even with concurrent callers, and the table is
// never written afterwards. It is allocated with new and never deleted, so references handed out
// stay valid until the process ends, static destruction included.
const MappingTable& mappingTable() {
  static const auto* const table = [] {
    auto* t = new MappingTable();
    t->rows.reserve(kMappingRows.size());
    for (const auto& row : kMappingRows) {
      RegionMapping m{std::string(row.cloud), std::string(row.region), std::string(row.anchor)};
      // Informational only: the region's own place where our tables know it.
      if (auto g = overrideGuess(row.cloud, row.region)) {
        m.Lat = g->Lat;
        m.Lon = g->Lon;
      } else if (auto e = exactGuess(row.cloud, row.region)) {
        m.Lat = e->Lat;
        m.Lon = e->Lon;
      }
      // Built exactly as FindRegionMapping builds its lookup key, with no case folding; the two
      // must stay in step.
      std::string key(row.cloud);
      key.append(":").append(row.region);
      // The index entry is added before push_back, so rows.size() is the position the row is about
      // to take.
      t->index.emplace(std::move(key), t->rows.size());
      t->rows.push_back(std::move(m));
    }
    return t;
  }();
  return *table;
}

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// A position is usable when it is finite and not the 0, 0 "no position" mark.
bool hasPosition(const models::Region& r) {
  // NaN compares unequal to 0, so the first test alone would accept a NaN latitude; the isfinite
  // checks reject it.
  return (r.Latitude != 0 || r.Longitude != 0) && std::isfinite(r.Latitude) &&
         std::isfinite(r.Longitude);
}

}  // namespace

std::span<const Anchor> Anchors() { return kAnchors; }

std::span<const RegionMapping> RegionMappings() { return mappingTable().rows; }

// The key is built as in mappingTable, so "aws" with "us-east-1" hits while "AWS" or "US-EAST-1"
// misses. The pointer points into the never-freed table.
const RegionMapping* FindRegionMapping(std::string_view cloud, std::string_view region) {
  const MappingTable& t = mappingTable();
  std::string key(cloud);
  key.append(":").append(region);
  if (auto it = t.index.find(key); it != t.index.end()) {
    return &t.rows[it->second];
  }
  return nullptr;
}

// h is the haversine of the central angle and c the angle itself. Example: two points on the
// equator 90 degrees of longitude apart give sLambda = sin 45° ≈ 0.7071, h = 0.5 and c =
// 2·asin(0.7071) = π/2, so the result is 6371 × 1.5708 ≈ 10008 km.
double haversineKm(double lat1, double lon1, double lat2, double lon2) {
  const double phi1 = radians(lat1);
  const double phi2 = radians(lat2);
  const double dPhi = radians(lat2 - lat1);
  const double dLambda = radians(lon2 - lon1);
  const double sPhi = std::sin(dPhi / 2);
  const double sLambda = std::sin(dLambda / 2);
  const double h = sPhi * sPhi + std::cos(phi1) * std::cos(phi2) * sLambda * sLambda;
  // Rounding can push h just above 1 for antipodal points.
  const double c = 2 * std::asin(std::min(1.0, std::sqrt(h)));
  return kEarthRadiusKm * c;
}

// A linear scan over every anchor. Example: 48.85, 2.35 lies about 430 km from Amsterdam and
// farther from Zurich and Dublin, so Amsterdam is returned.
std::string_view findNearestAnchor(double lat, double lon) {
  const Anchor* best = &kAnchors[0];
  double bestKm = haversineKm(lat, lon, best->Lat, best->Lon);
  for (std::size_t i = 1; i < kAnchors.size(); ++i) {
    const double km = haversineKm(lat, lon, kAnchors[i].Lat, kAnchors[i].Lon);
    if (km < bestKm) {  // strictly: the earlier anchor keeps a tie
      best = &kAnchors[i];
      bestKm = km;
    }
  }
  return best->Name;
}

// Each region is copied into one bucket per anchor or into the unplaced bucket, keeping input
// order within its bucket.
std::vector<Cluster> ClusterByAnchors(std::span<const models::Region> regions) {
  std::array<std::vector<models::Region>, kAnchors.size()> members;
  std::vector<models::Region> unplaced;

  // Returns kAnchors.size() as the not-found mark that the placement steps below test against.
  auto anchorIndex = [](std::string_view name) -> std::size_t {
    for (std::size_t i = 0; i < kAnchors.size(); ++i) {
      if (kAnchors[i].Name == name) {
        return i;
      }
    }
    return kAnchors.size();
  };

  for (const models::Region& region : regions) {
    const RegionMapping* row = FindRegionMapping(region.Cloud.str(), region.ID);
    std::size_t at = kAnchors.size();
    // A table row takes precedence over the region's own coordinates, so vultr:ord goes to Texas
    // whatever position it carries.
    if (row != nullptr && !row->Anchor.empty()) {
      at = anchorIndex(row->Anchor);
    }
    // Reached when there is no row, the row's anchor is empty, or the row names no anchor in
    // kAnchors. findNearestAnchor always returns a name from kAnchors, so a usable position always
    // places the region.
    if (at == kAnchors.size() && hasPosition(region)) {
      at = anchorIndex(findNearestAnchor(region.Latitude, region.Longitude));
    }
    if (at < kAnchors.size()) {
      members[at].push_back(region);
    } else {
      unplaced.push_back(region);
    }
  }

  std::vector<Cluster> clusters;
  for (std::size_t i = 0; i < kAnchors.size(); ++i) {
    if (!members[i].empty()) {
      // Anchors without members produce no cluster. Members are moved out of the bucket, which is
      // not read again.
      clusters.push_back(Cluster{std::string(kAnchors[i].Name), kAnchors[i].Lat, kAnchors[i].Lon,
                                 std::move(members[i])});
    }
  }
  if (!unplaced.empty()) {
    // Appended last, with 0, 0 coordinates, only when some region had neither a matching row nor a
    // usable position.
    clusters.push_back(Cluster{std::string(kUnknownCluster), 0, 0, std::move(unplaced)});
  }
  return clusters;
}

}  // namespace skerrymoor::geo
