/*
 * Answers two lookups about provider regions from tables compiled into the program: whether an
 * azure location names a geography or a staging location rather than a data centre, and the
 * display label of a cloud and region pair. Both tables are constexpr arrays of string views. On
 * first use, each lookup builds a heap-allocated hash index over its table inside a function-local
 * static, so the first call pays for construction and later calls only hash. The indexes hold
 * views into the arrays, not copies, and neither index is ever freed, so every view handed out
 * lasts for the life of the process. No call order is needed, since concurrent first calls wait on
 * the static's initialisation.
 */
#include "geo/regions.h"

#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/strings.h"

namespace skerrymoor::geo {
namespace {

// IsMetaLocation tests a lower-cased region against these names, so an entry holding any
// upper-case letter could never match.
constexpr std::array<std::string_view, 31> kMetaLocations = {
    "asia",      "asiapacific",  "australia",       "brazil",     "canada",      "europe", "france",
    "germany",   "global",       "india",           "indonesia",  "israel",      "italy",  "japan",
    "korea",     "malaysia",     "mexico",          "newzealand", "norway",      "poland", "qatar",
    "singapore", "southafrica",  "spain",           "sweden",     "switzerland", "taiwan", "uae",
    "uk",        "unitedstates", "unitedstateseuap"};

// Rows are (cloud, region, label), and std::to_array deduces the length, so rows can be added
// without touching a size. Cloud and region must be spelled exactly as callers pass them, because
// RegionLabel does no case folding. Row order is what RegionLabels exposes.
constexpr auto kRegionLabels = std::to_array<RegionLabelEntry>({
    {"azure", "eastus", "Virginia, USA"},
    {"azure", "eastus2", "Virginia, USA"},
    {"azure", "westus", "California, USA"},
    {"azure", "westus2", "Washington, USA"},
    {"azure", "westus3", "Arizona, USA"},
    {"azure", "centralus", "Iowa, USA"},
    {"azure", "northcentralus", "Illinois, USA"},
    {"azure", "southcentralus", "Texas, USA"},
    {"azure", "westcentralus", "Wyoming, USA"},
    {"azure", "canadacentral", "Toronto, Canada"},
    {"azure", "canadaeast", "Quebec, Canada"},
    {"azure", "brazilsouth", "São Paulo, Brazil"},
    {"azure", "northeurope", "Dublin, Ireland"},
    {"azure", "westeurope", "Amsterdam, Netherlands"},
    {"azure", "uksouth", "London, UK"},
    {"azure", "ukwest", "Cardiff, UK"},
    {"azure", "francecentral", "Paris, France"},
    {"azure", "francesouth", "Marseille, France"},
    {"azure", "germanywestcentral", "Frankfurt, Germany"},
    {"azure", "germanynorth", "Berlin, Germany"},
    {"azure", "switzerlandnorth", "Zurich, Switzerland"},
    {"azure", "switzerlandwest", "Geneva, Switzerland"},
    {"azure", "swedencentral", "Gävle, Sweden"},
    {"azure", "norwayeast", "Oslo, Norway"},
    {"azure", "polandcentral", "Warsaw, Poland"},
    {"azure", "italynorth", "Milan, Italy"},
    {"azure", "spaincentral", "Madrid, Spain"},
    {"azure", "uaenorth", "Dubai, UAE"},
    {"azure", "uaecentral", "Abu Dhabi, UAE"},
    {"azure", "qatarcentral", "Doha, Qatar"},
    {"azure", "israelcentral", "Tel Aviv, Israel"},
    {"azure", "southafricanorth", "Johannesburg, South Africa"},
    {"azure", "southafricawest", "Cape Town, South Africa"},
    {"azure", "centralindia", "Pune, India"},
    {"azure", "westindia", "Mumbai, India"},
    {"azure", "southindia", "Chennai, India"},
    {"azure", "southeastasia", "Singapore"},
    {"azure", "eastasia", "Hong Kong"},
    {"azure", "japaneast", "Tokyo, Japan"},
    {"azure", "japanwest", "Osaka, Japan"},
    {"azure", "koreacentral", "Seoul, South Korea"},
    {"azure", "koreasouth", "Busan, South Korea"},
    {"azure", "australiaeast", "Sydney, Australia"},
    {"azure", "australiasoutheast", "Melbourne, Australia"},
    {"azure", "australiacentral", "Canberra, Australia"},
    {"gcp", "us-east1", "S. Carolina, USA"},
    {"gcp", "us-east4", "N. Virginia, USA"},
    {"gcp", "us-east5", "Columbus, USA"},
    {"gcp", "us-central1", "Iowa, USA"},
    {"gcp", "us-south1", "Dallas, USA"},
    {"gcp", "us-west1", "Oregon, USA"},
    {"gcp", "us-west2", "Los Angeles, USA"},
    {"gcp", "us-west3", "Salt Lake City, USA"},
    {"gcp", "us-west4", "Las Vegas, USA"},
    {"gcp", "northamerica-northeast1", "Montreal, Canada"},
    {"gcp", "northamerica-northeast2", "Toronto, Canada"},
    {"gcp", "southamerica-east1", "São Paulo, Brazil"},
    {"gcp", "southamerica-west1", "Santiago, Chile"},
    {"gcp", "europe-west1", "Belgium"},
    {"gcp", "europe-west2", "London, UK"},
    {"gcp", "europe-west3", "Frankfurt, Germany"},
    {"gcp", "europe-west4", "Netherlands"},
    {"gcp", "europe-west6", "Zurich, Switzerland"},
    {"gcp", "europe-west8", "Milan, Italy"},
    {"gcp", "europe-west9", "Paris, France"},
    {"gcp", "europe-west10", "Berlin, Germany"},
    {"gcp", "europe-west12", "Turin, Italy"},
    {"gcp", "europe-north1", "Finland"},
    {"gcp", "europe-north2", "Stockholm, Sweden"},
    {"gcp", "europe-central2", "Warsaw, Poland"},
    {"gcp", "europe-southwest1", "Madrid, Spain"},
    {"gcp", "asia-south1", "Mumbai, India"},
    {"gcp", "asia-south2", "Delhi, India"},
    {"gcp", "asia-southeast1", "Singapore"},
    {"gcp", "asia-southeast2", "Jakarta, Indonesia"},
    {"gcp", "asia-northeast1", "Tokyo, Japan"},
    {"gcp", "asia-northeast2", "Osaka, Japan"},
    {"gcp", "asia-northeast3", "Seoul, South Korea"},
    {"gcp", "asia-east1", "Taiwan"},
    {"gcp", "asia-east2", "Hong Kong"},
    {"gcp", "australia-southeast1", "Sydney, Australia"},
    {"gcp", "australia-southeast2", "Melbourne, Australia"},
    {"gcp", "me-west1", "Tel Aviv, Israel"},
    {"gcp", "me-central1", "Doha, Qatar"},
    {"gcp", "me-central2", "Dammam, Saudi Arabia"},
    {"gcp", "africa-south1", "Johannesburg, South Africa"},
    {"aws", "us-east-1", "N. Virginia, USA"},
    {"aws", "us-east-2", "Ohio, USA"},
    {"aws", "us-west-1", "N. California, USA"},
    {"aws", "us-west-2", "Oregon, USA"},
    {"aws", "ca-central-1", "Montreal, Canada"},
    {"aws", "ca-west-1", "Calgary, Canada"},
    {"aws", "sa-east-1", "São Paulo, Brazil"},
    {"aws", "eu-west-1", "Dublin, Ireland"},
    {"aws", "eu-west-2", "London, UK"},
    {"aws", "eu-west-3", "Paris, France"},
    {"aws", "eu-central-1", "Frankfurt, Germany"},
    {"aws", "eu-central-2", "Zurich, Switzerland"},
    {"aws", "eu-south-1", "Milan, Italy"},
    {"aws", "eu-south-2", "Madrid, Spain"},
    {"aws", "eu-north-1", "Stockholm, Sweden"},
    {"aws", "me-south-1", "Bahrain"},
    {"aws", "me-central-1", "Abu Dhabi, UAE"},
    {"aws", "il-central-1", "Tel Aviv, Israel"},
    {"aws", "af-south-1", "Cape Town, South Africa"},
    {"aws", "ap-south-1", "Mumbai, India"},
    {"aws", "ap-south-2", "Hyderabad, India"},
    {"aws", "ap-southeast-1", "Singapore"},
    {"aws", "ap-southeast-2", "Sydney, Australia"},
    {"aws", "ap-southeast-3", "Jakarta, Indonesia"},
    {"aws", "ap-southeast-4", "Melbourne, Australia"},
    {"aws", "ap-southeast-5", "Kuala Lumpur, Malaysia"},
    {"aws", "ap-northeast-1", "Tokyo, Japan"},
    {"aws", "ap-northeast-2", "Seoul, South Korea"},
    {"aws", "ap-northeast-3", "Osaka, Japan"},
    {"aws", "ap-east-1", "Hong Kong"},
    {"aws", "ap-east-2", "Taipei, Taiwan"},
    {"aws", "mx-central-1", "Querétaro, Mexico"},
    {"vultr", "ewr", "New Jersey, USA"},
    {"vultr", "ord", "Chicago, USA"},
    {"vultr", "dfw", "Dallas, USA"},
    {"vultr", "sea", "Seattle, USA"},
    {"vultr", "lax", "Los Angeles, USA"},
    {"vultr", "atl", "Atlanta, USA"},
    {"vultr", "mia", "Miami, USA"},
    {"vultr", "sjc", "Silicon Valley, USA"},
    {"vultr", "hnl", "Honolulu, USA"},
    {"vultr", "yto", "Toronto, Canada"},
    {"vultr", "cdg", "Paris, France"},
    {"vultr", "ams", "Amsterdam, Netherlands"},
    {"vultr", "lhr", "London, UK"},
    {"vultr", "fra", "Frankfurt, Germany"},
    {"vultr", "waw", "Warsaw, Poland"},
    {"vultr", "mad", "Madrid, Spain"},
    {"vultr", "sto", "Stockholm, Sweden"},
    {"vultr", "man", "Manchester, UK"},
    {"vultr", "nrt", "Tokyo, Japan"},
    {"vultr", "itm", "Osaka, Japan"},
    {"vultr", "icn", "Seoul, South Korea"},
    {"vultr", "sgp", "Singapore"},
    {"vultr", "syd", "Sydney, Australia"},
    {"vultr", "mel", "Melbourne, Australia"},
    {"vultr", "blr", "Bangalore, India"},
    {"vultr", "del", "Delhi, India"},
    {"vultr", "bom", "Mumbai, India"},
    {"vultr", "jnb", "Johannesburg, South Africa"},
    {"vultr", "sao", "São Paulo, Brazil"},
    {"vultr", "scl", "Santiago, Chile"},
    {"vultr", "tlv", "Tel Aviv, Israel"},
    {"vultr", "mex", "Mexico City, Mexico"},
    {"hetzner", "fsn1", "Falkenstein, Germany"},
    {"hetzner", "nbg1", "Nuremberg, Germany"},
    {"hetzner", "hel1", "Helsinki, Finland"},
    {"hetzner", "ash", "Ashburn, USA"},
    {"hetzner", "hil", "Hillsboro, USA"},
    {"hetzner", "sin", "Singapore"},
});

// Keys join cloud and region with a colon; table identifiers contain none, so a
// composed key can only match the row it was made from.
std::string joinKey(std::string_view cloud, std::string_view region) {
  std::string key;
  // Reserving the exact length keeps the build to one allocation: ("gcp", "europe-west2") needs 3
  // + 1 + 12 = 16 characters and yields "gcp:europe-west2".
  key.reserve(cloud.size() + 1 + region.size());
  key.append(cloud).append(":").append(region);
  return key;
}

// The lambda runs once, inside the static's initialisation. The map owns its composed keys, while
// its labels are views into kRegionLabels, which has static storage.
const std::unordered_map<std::string, std::string_view>& labelIndex() {
  static const auto* const index = [] {
    auto* m = new std::unordered_map<std::string, std::string_view>();
    for (const auto& row : kRegionLabels) {
      // emplace does not overwrite, so if two rows composed the same key, the earlier row's label
      // would be the one found.
      m->emplace(joinKey(row.Cloud, row.Region), row.Label);
    }
    return m;
  }();
  return *index;
}

// Built once the same way as labelIndex and never deleted; the set holds views into
// kMetaLocations.
const std::unordered_set<std::string_view>& metaSet() {
  static const auto* const set =
      new std::unordered_set<std::string_view>(kMetaLocations.begin(), kMetaLocations.end());
  return *set;
}

}  // namespace

bool IsMetaLocation(std::string_view cloud, std::string_view region) {
  // Cloud is compared exactly and without case folding, so "Azure" or "gcp" returns false whatever
  // the region.
  if (cloud != "azure") {
    return false;
  }
  // Folding here lets "Europe" or "UKSouth" be tested against the lower-case names; the
  // std::string converts to string_view for the set lookup.
  const std::string r = common::ToLower(region);
  if (metaSet().contains(r)) {
    return true;
  }
  // The suffix checks catch locations absent from the set: "EastUS2EUAP" becomes "eastus2euap",
  // ends with "euap" and returns true, while "uksouth" is neither in the set nor carries a suffix
  // and returns false.
  return r.ends_with("stage") || r.ends_with("euap") || r.ends_with("stg");
}

std::optional<std::string_view> RegionLabel(std::string_view cloud, std::string_view region) {
  const auto& index = labelIndex();
  // The key is composed from the arguments as given, so ("gcp", "europe-west2") finds "London, UK"
  // but ("GCP", "Europe-West2") finds nothing. The returned view points into kRegionLabels.
  if (auto it = index.find(joinKey(cloud, region)); it != index.end()) {
    return it->second;
  }
  return std::nullopt;
}

// A span over the constexpr array itself, so no rows are copied and its length equals the table's
// row count.
std::span<const RegionLabelEntry> RegionLabels() { return kRegionLabels; }

}  // namespace skerrymoor::geo
