// Hetzner locations, images and offers.
#include <fmt/format.h>

#include <charconv>
#include <mutex>

#include "cloud/decode.h"
#include "cloud/hetzner.h"
#include "cloud/provider_log.h"
#include "cloud/region_place.h"
#include "common/strings.h"
#include "db/db.h"

namespace skerrymoor::cloud {

namespace {

using nlohmann::json;

// The leading number of a price text ("0.0080000000" -> 0.008); 0 when the
// text does not begin with one.
double LeadingNumber(const json* value) {
  // A missing member counts as no price, so the offer gets 0.
  if (value == nullptr) {
    return 0;
  }
  // A JSON number is taken as it is; only string prices are parsed.
  if (value->is_number()) {
    return value->get<double>();
  }
  if (!value->is_string()) {
    return 0;
  }
  const auto& text = value->get_ref<const std::string&>();
  double out = 0;
  // from_chars reads the longest numeric prefix and stops at the first other character, so text
  // with trailing words still yields its number. Leading spaces or a leading '+' fail the parse,
  // which gives 0.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() ? out : 0;
}

// hcloud 1.30 drops `architecture` from server types: the Arm types are the
// "cax" ones.
models::ChipArch ServerTypeArch(const json& type) {
  std::string arch = common::ToLower(StringMember(type, "architecture"));
  // With no architecture member, the name prefix decides: "cax21" starts with "cax" and is Arm,
  // while "cx22" is x86.
  if (arch.empty()) {
    return common::ToLower(StringMember(type, "name")).rfind("cax", 0) == 0 ? "arm" : "x86";
  }
  // Any architecture text containing "arm" (for example "arm" or "arm64") counts as Arm, and
  // everything else counts as x86.
  return arch.find("arm") != std::string::npos ? "arm" : "x86";
}

}  // namespace

common::Result<std::vector<models::Region>> HetznerProvider::GetRegions() {
  {
    // The cache is checked under a shared lock and released before the tool runs. An empty region
    // list never counts as cached, so every call after an empty listing lists again. Two threads
    // that both miss both list, and the last writer wins.
    std::shared_lock lock(cacheMu_);
    if (!cache_.regions.empty()) {
      return cache_.regions;
    }
  }
  auto listed = runner_->Run({"location", "list", "-o", "json"});
  if (!listed.ok()) {
    return common::Wrapf(*listed.error, "failed to list locations: {}");
  }
  auto locations = ParseObjectList(listed.output, false);
  if (!locations) {
    return common::Wrapf(locations.error(), "failed to parse locations: {}");
  }
  std::vector<models::Region> regions;
  for (const auto& loc : *locations) {
    models::Region r;
    r.ID = StringMember(loc, "name");
    r.Cloud = "hetzner";
    r.Name = StringMember(loc, "description");
    r.GeoCity = StringMember(loc, "city");
    r.Latitude = floatFromAny(loc, "latitude");
    r.Longitude = floatFromAny(loc, "longitude");
    regions.push_back(std::move(r));
  }
  // The cache is replaced only after a complete, parsed listing; a failure leaves the earlier
  // value in place.
  std::unique_lock lock(cacheMu_);
  cache_.regions = regions;
  return regions;
}

common::Result<std::vector<std::string>> HetznerProvider::GetImages() {
  // The listing always runs, because nothing here reads the image cache. Each successful call
  // replaces cache_.images wholesale, and getImageID relies on that.
  auto listed = runner_->Run({"image", "list", "-o", "json", "--type", "system"});
  if (!listed.ok()) {
    return common::Wrapf(*listed.error, "failed to list images: {}");
  }
  auto records = ParseObjectList(listed.output, false);
  if (!records) {
    return common::Wrapf(records.error(), "failed to parse images: {}");
  }
  std::vector<hetznerImage> images;
  std::vector<std::string> names;
  for (const auto& record : *records) {
    hetznerImage image;
    image.ID = intFromAny(record, "id");
    image.Name = StringMember(record, "name");
    // hcloud 1.30 prints no architecture: such images stay unknown.
    image.Architecture = common::ToLower(StringMember(record, "architecture"));
    // Names are deduplicated in first-seen order because one name can appear once per
    // architecture. Images with an empty name stay in the cache but are not returned.
    if (!image.Name.empty() && std::find(names.begin(), names.end(), image.Name) == names.end()) {
      names.push_back(image.Name);
    }
    images.push_back(std::move(image));
  }
  {
    std::unique_lock lock(cacheMu_);
    cache_.images = std::move(images);
  }
  // The store is optional, and failures to register a name in the catalog are ignored.
  if (db_ != nullptr) {
    for (const auto& name : names) {
      (void)db_->EnsureImageInCatalog("hetzner", name);
    }
  }
  return names;
}

common::Result<long long> HetznerProvider::getImageID(const std::string& name, bool arm) {
  // The images are copied under the shared lock, so the search below runs without holding it.
  std::vector<hetznerImage> images;
  {
    std::shared_lock lock(cacheMu_);
    images = cache_.images;
  }
  // An empty cache triggers a listing. If that listing is also empty, the search finds nothing and
  // ends in "not found".
  if (images.empty()) {
    if (auto listed = GetImages(); !listed) {
      return common::Fail(listed.error());
    }
    std::shared_lock lock(cacheMu_);
    images = cache_.images;
  }
  const char* wanted = arm ? "arm" : "x86";
  // An exact match on name and architecture wins. For example, with "ubuntu-22.04" listed as x86
  // (id 1) and as arm (id 2), an Arm request returns 2.
  for (const auto& image : images) {
    if (image.Name == name && image.Architecture == wanted) {
      return image.ID;
    }
  }
  // A tool that prints no architecture at all (hcloud 1.30) lists the Arm and
  // the x86 image of one name alike.
  const bool toolKnowsArch = std::any_of(
      images.begin(), images.end(), [](const auto& image) { return !image.Architecture.empty(); });
  const bool unknownArch =
      !toolKnowsArch && std::any_of(images.begin(), images.end(),
                                    [&name](const auto& image) { return image.Name == name; });
  if (arm && unknownArch) {
    // Taking an image of that name by chance would be the x86 one.
    return common::Fail("{}", kHetznerArmNeedsNewerTool);
  }
  if (unknownArch) {
    return 0LL;  // by name: the tool takes the x86 image of that name
  }
  // This case is reached only when the tool does report architectures. If the name exists but only
  // with the other architecture, the result is a distinct error kind. For example, an Arm request
  // where only the x86 build exists fails here.
  const bool otherBuildOnly = std::any_of(images.begin(), images.end(), [&](const auto& image) {
    return image.Name == name && !image.Architecture.empty();
  });
  if (otherBuildOnly) {
    // The build of the other architecture would be refused by the server
    // type (or, by name, be taken by the tool and fail the same way).
    return common::FailKind(
        kHetznerNoBuildForArch,
        fmt::format("image {} has no {} build on Hetzner", name, arm ? "Arm" : "x86"));
  }
  // The remaining matches are images of that name with an empty architecture in a listing where
  // other images do carry one. The first such image is returned.
  for (const auto& image : images) {
    if (image.Name == name) {
      return image.ID;
    }
  }
  return common::Fail("image {} not found for arch {}", name, wanted);
}

// A failed or unparsable listing counts as valid, so only a listing that lacks the name rejects
// it. The name must match exactly, including case. The second parameter is unused, and the image
// cache is left untouched.
common::Status HetznerProvider::ValidateImage(const std::string& image, const std::string&) {
  hcloudLogf("ValidateImage: checking {}", image);
  auto listed = runner_->Run({"image", "list", "-o", "json", "--type", "system"});
  if (!listed.ok()) {
    hcloudLogf("ValidateImage: failed to list images: {}", listed.error->Message());
    return common::Ok();
  }
  auto records = ParseObjectList(listed.output, false);
  if (!records) {
    return common::Ok();
  }
  for (const auto& record : *records) {
    if (StringMember(record, "name") == image) {
      hcloudLogf("ValidateImage: {} is available", image);
      return common::Ok();
    }
  }
  hcloudLogf("ValidateImage: {} not found", image);
  return common::Fail("image '{}' not found in Hetzner", image);
}

common::Result<std::vector<models::Offer>> HetznerProvider::ListOffers(
    const std::string& location) {
  // Reads through the memory and store caches.
  return listOffers(location, false);
}

common::Result<std::vector<models::Offer>> HetznerProvider::ListOffersFresh(
    const std::string& location) {
  // Skips both caches for reading but still refills them with the fetched list.
  return listOffers(location, true);
}

common::Result<std::vector<models::Offer>> HetznerProvider::listOffers(const std::string& location,
                                                                       bool fresh) {
  // The trailing true lower-cases the region. That lower-cased name is the cache key and also the
  // argument passed to fetchOffers.
  OfferCacheArgs args{&cacheMu_, &cache_.offers, db_, "hetzner", location, fresh, true};
  bool asked = false;
  auto offers = ListOffersCached(args, [&](const std::string& loc) {
    // Set only when the fetch actually runs, so cache hits are not logged.
    asked = true;
    return fetchOffers(loc);
  });
  if (asked && offers) {
    hcloudLogf("ListOffers location={} count={}", common::ToLower(location), offers->size());
  }
  return offers;
}

common::Result<std::vector<models::Offer>> HetznerProvider::fetchOffers(
    const std::string& location) {
  // One server-type listing covers every location; each type's prices are then filtered to the
  // requested one.
  auto listed = runner_->Run({"server-type", "list", "-o", "json"});
  if (!listed.ok()) {
    return common::Wrapf(*listed.error, "failed to list server types: {}");
  }
  auto types = ParseObjectList(listed.output, false);
  if (!types) {
    return common::Wrapf(types.error(), "failed to parse server types: {}");
  }
  models::Region region;
  region.ID = location;
  region.Name = location;
  region.Cloud = "hetzner";
  // One placed region is shared by every offer of this location.
  PlaceRegion(nullptr, db_, region);

  std::vector<models::Offer> offers;
  for (const auto& type : *types) {
    const json* prices = ArrayMember(type, "prices");
    if (prices == nullptr) {
      continue;
    }
    const json* price = nullptr;
    for (const auto& entry : *prices) {
      // Locations are compared case-insensitively, and the first matching price entry is used.
      if (common::EqualsIgnoreCase(StringMember(entry, "location"), location)) {
        price = &entry;
        break;
      }
    }
    if (price == nullptr) {
      continue;  // not sold in this location
    }
    models::Offer offer;
    offer.Cloud = "hetzner";
    offer.Region = region;
    offer.ProviderSKU = StringMember(type, "name");
    offer.VCPU = intFromAny(type, "cores");
    offer.RAMGb = floatFromAny(type, "memory");
    offer.DiskType = "ssd";
    offer.DiskGb = floatFromAny(type, "disk");
    offer.Arch = ServerTypeArch(type);
    // Only a cpu_type of "shared" gives shared. A missing or different value is treated as
    // dedicated.
    offer.Perf =
        common::EqualsIgnoreCase(StringMember(type, "cpu_type"), "shared") ? "shared" : "dedicated";
    // PricePerHour keeps its default when price_hourly is absent, and it becomes 0 when the gross
    // text does not start with a number.
    if (const json* hourly = ObjectMember(*price, "price_hourly")) {
      offer.PricePerHour = LeadingNumber(Member(*hourly, "gross"));
    }
    offers.push_back(std::move(offer));
  }
  return offers;
}

}  // namespace skerrymoor::cloud
