// GCPProvider: regions, image families, image validation and priced offers.
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "cloud/decode.h"
#include "cloud/gcp.h"
#include "common/strings.h"
#include "db/db.h"

namespace skerrymoor::cloud {
namespace {

constexpr size_t kMaxOffers = 200;

// Machine types are kept when their name starts with one of these prefixes; everything else is
// dropped from the offers.
constexpr std::array<std::string_view, 10> kKeptFamilies = {"e2-", "n1-",  "n2-", "n2d-", "t2a-",
                                                            "c2-", "c2d-", "c3-", "m1-",  "m2-"};

struct ImageSource {
  std::string_view project;
  std::string_view query;
};
// Each entry pairs a public image project with the family filter GetImages runs against it, one
// gcloud call per entry.
constexpr std::array<ImageSource, 5> kImageSources = {{
    {"ubuntu-os-cloud", "family:ubuntu"},
    {"debian-cloud", "family:debian"},
    {"centos-cloud", "family:centos"},
    {"rocky-linux-cloud", "family:rocky"},
    {"windows-cloud", "family:windows"},
}};

// These families are used only when no source yields any family, and they are then cached like a
// real listing.
const std::vector<std::string>& fallbackImages() {
  static const std::vector<std::string> kFallback = {
      "ubuntu-2404-lts-amd64", "ubuntu-2204-lts", "ubuntu-2004-lts", "debian-12",   "debian-11",
      "centos-stream-9",       "rocky-linux-9",   "windows-2022",    "windows-2019"};
  return kFallback;
}

// Linear prefix scan over kKeptFamilies: "e2-standard-2" is kept, "a2-highgpu-1g" is not.
bool keptFamily(std::string_view type) {
  for (std::string_view prefix : kKeptFamilies) {
    if (type.starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

}  // namespace

common::Result<std::vector<models::Region>> GCPProvider::GetRegions() {
  if (db != nullptr) {
    // The stored copy wins over the in-memory one while its TTL holds; an entry that fails to
    // decode falls through to the memory cache and then to gcloud.
    if (auto text = db->GetCacheWithTTL("gcp:regions", kStoreTTL)) {
      if (auto regions = models::DecodeRegions(*text)) {
        bool repaired = false;
        for (auto& r : *regions) {
          // A region with no city, or with both coordinates exactly 0, counts as unplaced and is
          // placed again; the repaired list is written back so the work is not repeated.
          if (r.GeoCity.empty() || (r.Latitude == 0 && r.Longitude == 0)) {
            PlaceRegion(deps_.locate, db, r);
            repaired = true;
          }
        }
        if (repaired) {
          (void)db->SetCache("gcp:regions", models::EncodeRegions(*regions));
        }
        return *regions;
      }
    }
  }
  {
    std::shared_lock lock(cacheMu);
    if (!cache.regions.empty()) {
      return cache.regions;
    }
  }

  auto result = run(withProject({"compute", "regions", "list", "--format=json", "--quiet"}));
  if (!result.ok()) {
    return common::Fail(common::Error::WithContext("failed to list regions", *result.error));
  }
  auto objects = ParseObjectList(result.output, true);
  if (!objects) {
    return common::Fail(common::Error::WithContext("failed to parse regions", objects.error()));
  }
  std::vector<models::Region> regions;
  regions.reserve(objects->size());
  for (const auto& obj : *objects) {
    // Region ids are lower-cased, and the description is passed as the name, so placedRegion falls
    // back to the id when it is empty.
    std::string id = common::ToLower(StringMember(obj, "name"));
    std::string description = StringMember(obj, "description");
    regions.push_back(placedRegion(id, description));
  }
  {
    std::unique_lock lock(cacheMu);
    cache.regions = regions;
  }
  if (db != nullptr) {
    (void)db->SetCache("gcp:regions", models::EncodeRegions(regions));
  }
  return regions;
}

common::Result<std::vector<std::string>> GCPProvider::GetImages() {
  if (db != nullptr) {
    if (auto text = db->GetCacheWithTTL("gcp:images", kStoreTTL)) {
      // The stored list is used only if it is a JSON array of strings only; a single non-string
      // element forces a fresh listing.
      if (auto doc = ParseJSON(*text); doc && doc->is_array()) {
        std::vector<std::string> names;
        bool allText = true;
        for (const auto& item : *doc) {
          if (!item.is_string()) {
            allText = false;
            break;
          }
          names.push_back(item.get<std::string>());
        }
        if (allText) {
          return names;
        }
      }
    }
  }

  std::vector<std::string> families;
  for (const ImageSource& source : kImageSources) {
    // No withProject here: the images live in the public project named by --project, and a source
    // whose call fails is simply skipped.
    auto result = run({"compute", "images", "list", "--project", std::string(source.project),
                       "--no-standard-images", "--filter",
                       fmt::format("{} AND status=READY", source.query), "--format=value(family)"});
    if (!result.ok()) {
      continue;
    }
    // Duplicates are removed within one source only, and families containing "-pro-" are left out.
    std::set<std::string> seen;
    for (const std::string& line : SplitValues(result.output)) {
      std::string family(common::TrimSpace(line));
      if (family.empty() || family.find("-pro-") != std::string::npos ||
          !seen.insert(family).second) {
        continue;
      }
      families.push_back(std::move(family));
    }
  }
  if (families.empty()) {
    families = fallbackImages();
  }
  if (db != nullptr) {
    for (const auto& family : families) {
      (void)db->EnsureImageInCatalog("gcp", family);
    }
    // A family name that is not UTF-8 is stored with replacement characters
    // instead of throwing.
    (void)db->SetCache("gcp:images", nlohmann::json(families).dump(
                                         -1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return families;
}

common::Status GCPProvider::ValidateImage(std::string_view family, std::string_view /*zone*/) {
  log(fmt::format("ValidateImage: checking {}", family));
  std::string project = gcpImageProject(family);
  // An empty family, or one starting with "-" that gcloud would read as an option, is refused
  // without running anything.
  if (family.empty() || family.front() == '-') {
    return common::Fail("image family '{}' not found (checked in {} project)", family, project);
  }
  auto result = run({"compute", "images", "describe-from-family", std::string(family), "--project",
                     project, "--format=value(name)"});
  if (!result.ok()) {
    log(fmt::format("ValidateImage: {} not found in project {}: {}", family, project,
                    *result.error));
    return common::Fail("image family '{}' not found (checked in {} project)", family, project);
  }
  // A successful call with blank output is still a failure, since the family then resolved to no
  // image.
  std::string name(common::TrimSpace(result.output));
  if (name.empty()) {
    return common::Fail("image family '{}' returned empty result", family);
  }
  log(fmt::format("ValidateImage: {} resolved to {}", family, name));
  return common::Ok();
}

common::Result<std::vector<models::Offer>> GCPProvider::ListOffers(const std::string& region) {
  return listOffers(region, false);
}

common::Result<std::vector<models::Offer>> GCPProvider::ListOffersFresh(const std::string& region) {
  return listOffers(region, true);
}

common::Result<std::vector<models::Offer>> GCPProvider::listOffers(const std::string& region,
                                                                   bool fresh) {
  // fresh is false for ListOffers and true for ListOffersFresh; buildOffers is the builder handed
  // to the shared offer cache.
  OfferCacheArgs args{&cacheMu, &cache.offers, db, "gcp", region, fresh, true};
  return ListOffersCached(args, [this](const std::string& r) { return buildOffers(r); });
}

common::Result<std::vector<models::Offer>> GCPProvider::buildOffers(const std::string& region) {
  // Unlike CreateBox there is no guessed zone here: without a real zone no offers are built.
  auto zone = zoneForRegion(region);
  if (!zone) {
    log(fmt::format("ListOffers region={} zoneLookupErr={}", region, zone.error()));
    return common::Fail(zone.error());
  }
  log(fmt::format("ListOffers region={} zone={}", region, *zone));

  // The machine types of this one zone stand for the whole region's offers.
  auto result = run(withProject(
      {"compute", "machine-types", "list", "--zones", *zone, "--format=json", "--quiet"}));
  if (!result.ok()) {
    return common::Fail(common::Error::WithContext("failed to list machine types", *result.error));
  }
  auto objects = ParseObjectList(result.output, true);
  if (!objects) {
    log(fmt::format("ListOffers region={} parseErr={}", region, objects.error()));
    return common::Fail(
        common::Error::WithContext("failed to parse machine types", objects.error()));
  }
  log(fmt::format("ListOffers region={} rawMachineTypes={}", region, objects->size()));

  const models::Region offerRegion = placedRegion(region, region);
  std::vector<models::Offer> offers;
  for (const auto& obj : *objects) {
    // The cap of kMaxOffers counts kept offers only, so skipped families do not use it up.
    if (offers.size() >= kMaxOffers) {
      break;
    }
    std::string type = StringMember(obj, "name");
    if (!keptFamily(type)) {
      continue;
    }
    models::Offer offer;
    offer.Cloud = "gcp";
    offer.Region = offerRegion;
    offer.ProviderSKU = type;
    offer.VCPU = intFromAny(obj, "guestCpus");
    offer.GPU = 0;
    // Of the kept families only "t2a-" is marked ARM.
    offer.Arch = type.starts_with("t2a-") ? "arm" : "x86";
    offer.Perf = "dedicated";
    // memoryMb is turned into GB, e.g. 4096 MB gives 4.0.
    offer.RAMGb = floatFromAny(obj, "memoryMb") / 1024.0;
    offer.DiskType = "ssd";
    offers.push_back(std::move(offer));
  }
  log(fmt::format("ListOffers region={} kept={}", region, offers.size()));

  // A failed price fetch is only logged; every offer is still priced by gcpPrice with the rates
  // that came back, which the log calls estimates.
  GCPPriceFetch prices = fetchGCPPrices(deps_.pricing);
  if (prices.error) {
    log(fmt::format("Failed to fetch GCP prices: {}, using estimates", *prices.error));
  }
  for (auto& offer : offers) {
    offer.PricePerHour = gcpPrice(prices.rates, region, offer.ProviderSKU, offer.VCPU, offer.RAMGb);
  }
  return offers;
}

}  // namespace skerrymoor::cloud
