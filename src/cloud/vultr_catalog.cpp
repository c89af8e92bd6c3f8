// Vultr regions, operating systems and plans.
#include <fmt/format.h>

#include <mutex>

#include "cloud/decode.h"
#include "cloud/provider_log.h"
#include "cloud/region_place.h"
#include "cloud/vultr.h"
#include "common/strings.h"

namespace skerrymoor::cloud {

namespace {

using nlohmann::json;

// The record's id as text: a string id is returned unchanged, and any other id is passed to
// intFromAny and its result printed in decimal. A numeric id such as 387 therefore compares equal
// to the user's text "387".
std::string IDText(const json& record) {
  const json* id = Member(record, "id");
  if (id != nullptr && id->is_string()) {
    return id->get<std::string>();
  }
  return std::to_string(intFromAny(id));
}

}  // namespace

// Serves the cached list when it is non-empty. Otherwise it lists regions through the runner and
// builds one Region per record, with Name set to "city, country", before storing the list. An
// empty listing is never served from the cache, so it is fetched again on the next call.
common::Result<std::vector<models::Region>> VultrProvider::GetRegions() {
  {
    std::shared_lock lock(cacheMu_);
    if (!cache_.regions.empty()) {
      return cache_.regions;
    }
  }
  auto listed = runner_->Run({"regions", "list", "--output", "json"});
  if (!listed.ok()) {
    return common::Wrapf(*listed.error, "failed to list regions: {}");
  }
  auto records = ParseObjectListUnder(listed.output, "regions");
  if (!records) {
    return common::Wrapf(records.error(), "failed to parse regions: {}");
  }
  std::vector<models::Region> regions;
  for (const auto& record : *records) {
    models::Region r;
    r.ID = StringMember(record, "id");
    r.Cloud = "vultr";
    r.Name = fmt::format("{}, {}", StringMember(record, "city"), StringMember(record, "country"));
    r.GeoCity = StringMember(record, "city");
    regions.push_back(std::move(r));
  }
  // The lock is taken only for the store, because the fetch above runs without it. Two threads
  // that both miss may each run the command; the later store wins.
  std::unique_lock lock(cacheMu_);
  cache_.regions = regions;
  return regions;
}

// Nothing is cached here, so GetImages, ValidateImage and GetOSID each run the OS listing again.
// The result is the objects under the "os" key.
common::Result<std::vector<json>> VultrProvider::listOS() {
  auto listed = runner_->Run({"os", "list", "--output", "json"});
  if (!listed.ok()) {
    return common::Wrapf(*listed.error, "failed to list OS images: {}");
  }
  auto records = ParseObjectListUnder(listed.output, "os");
  if (!records) {
    return common::Wrapf(records.error(), "failed to parse OS images: {}");
  }
  return records;
}

common::Result<std::vector<std::string>> VultrProvider::GetImages() {
  auto records = listOS();
  if (!records) {
    return common::Fail(records.error());
  }
  std::vector<std::string> names;
  for (const auto& record : *records) {
    names.push_back(StringMember(record, "name"));
  }
  return names;
}

// Accepts `image` when it exactly equals a record's name or its id text. The comparison is
// case-sensitive.
common::Status VultrProvider::ValidateImage(const std::string& image, const std::string&) {
  auto records = listOS();
  if (!records) {
    return common::Fail(records.error());
  }
  for (const auto& record : *records) {
    if (StringMember(record, "name") == image || IDText(record) == image) {
      return common::Ok();
    }
  }
  return common::Fail("image '{}' not found on Vultr", image);
}

// Uses the same match as ValidateImage but returns the id text. When several records match, the
// first in listing order wins.
common::Result<std::string> VultrProvider::GetOSID(const std::string& image) {
  auto records = listOS();
  if (!records) {
    return common::Fail(records.error());
  }
  for (const auto& record : *records) {
    std::string id = IDText(record);
    if (StringMember(record, "name") == image || id == image) {
      return id;
    }
  }
  return common::Fail("image '{}' not found", image);
}

common::Result<std::vector<models::Offer>> VultrProvider::ListOffers(const std::string& region) {
  return listOffers(region, false);
}

common::Result<std::vector<models::Offer>> VultrProvider::ListOffersFresh(
    const std::string& region) {
  return listOffers(region, true);
}

// `asked` is set only when ListOffersCached actually calls the fetch. The count is therefore
// logged for real fetches that succeeded, and never for cache hits.
common::Result<std::vector<models::Offer>> VultrProvider::listOffers(const std::string& region,
                                                                     bool fresh) {
  OfferCacheArgs args{&cacheMu_, &cache_.offers, db_, "vultr", region, fresh, true};
  bool asked = false;
  auto offers = ListOffersCached(args, [&](const std::string& r) {
    asked = true;
    return fetchOffers(r);
  });
  if (asked && offers) {
    vultrLogf("ListOffers region={} count={}", common::ToLower(region), offers->size());
  }
  return offers;
}

// Reads every page of plans and keeps those whose "locations" array names `region`, ignoring case.
// A plan with no such array is dropped. parseFailed picks which of the two error texts wraps the
// failure.
common::Result<std::vector<models::Offer>> VultrProvider::fetchOffers(const std::string& region) {
  bool parseFailed = false;
  auto plans = listAllPages("plans", "plans", &parseFailed);
  if (!plans) {
    return parseFailed ? common::Wrapf(plans.error(), "failed to parse plans: {}")
                       : common::Wrapf(plans.error(), "failed to list plans: {}");
  }
  // Built once, passed through PlaceRegion with db_, and then copied into every offer of this
  // region.
  models::Region place;
  place.ID = region;
  place.Name = region;
  place.Cloud = "vultr";
  PlaceRegion(nullptr, db_, place);

  std::vector<models::Offer> offers;
  for (const auto& plan : *plans) {
    const json* locations = ArrayMember(plan, "locations");
    bool sold = false;
    if (locations != nullptr) {
      // Non-string entries never match. Once a match is found, `sold` stays true for the rest of
      // the scan.
      for (const auto& loc : *locations) {
        sold =
            sold || (loc.is_string() && common::EqualsIgnoreCase(loc.get<std::string>(), region));
      }
    }
    if (!sold) {
      continue;
    }
    std::string type = StringMember(plan, "type");
    models::Offer offer;
    offer.Cloud = "vultr";
    offer.Region = place;
    offer.ProviderSKU = StringMember(plan, "id");
    offer.VCPU = intFromAny(plan, "vcpu_count");
    // Divided by 1024, so a plan reporting 2048 gets RAMGb 2.0.
    offer.RAMGb = floatFromAny(plan, "ram") / 1024.0;
    offer.DiskType = "ssd";
    offer.DiskGb = floatFromAny(plan, "disk");
    offer.Arch = "x86";
    // rfind at position 0 is a prefix test. Types starting with "vdc" or "vhp" are dedicated;
    // every other type, the empty one included, is shared.
    offer.Perf = type.rfind("vdc", 0) == 0 || type.rfind("vhp", 0) == 0 ? "dedicated" : "shared";
    // The monthly cost spread over models::kHoursPerMonth hours.
    offer.PricePerHour = floatFromAny(plan, "monthly_cost") / models::kHoursPerMonth;
    offers.push_back(std::move(offer));
  }
  return offers;
}

}  // namespace skerrymoor::cloud
