// AzureProvider: regions, VM sizes, images, image validation and offers.
#include <fmt/format.h>

#include <array>
#include <mutex>

#include "cloud/azure.h"
#include "cloud/decode.h"
#include "cloud/provider_log.h"
#include "common/strings.h"
#include "db/db.h"

namespace skerrymoor::cloud {

namespace {

using common::Fail;

// Appended by GetImages to whatever `az vm image list` returned, skipping any already present, so
// a successfully parsed image list is never empty.
constexpr std::array<std::string_view, 15> kCuratedImageURNs = {
    "Canonical:0001-com-ubuntu-server-jammy:22_04-lts:latest",
    "Canonical:ubuntu-24_04-lts:server:latest",
    "Canonical:0001-com-ubuntu-server-focal:20_04-lts:latest",
    "Debian:debian-11:11:latest",
    "Debian:debian-12:12:latest",
    "RedHat:RHEL:9-lvm:latest",
    "RedHat:RHEL:8-lvm:latest",
    "OpenLogic:CentOS:8_5:latest",
    "SUSE:sles-15-sp5:gen2:latest",
    "MicrosoftWindowsServer:WindowsServer:2022-Datacenter:latest",
    "MicrosoftWindowsServer:WindowsServer:2019-Datacenter:latest",
    "MicrosoftWindowsServer:WindowsServer:2016-Datacenter:latest",
    "MicrosoftWindowsDesktop:Windows-11:win11-22h2-pro:latest",
    "MicrosoftWindowsDesktop:Windows-10:win10-22h2-pro-g2:latest",
    "Kali-Linux:kali-linux:kali-2023-3:latest",
};

// GetImages returns these when the location starts with '-' or the az call fails. Those early
// returns write neither the memory cache nor the store, so the next call asks az again.
constexpr std::array<std::string_view, 5> kFallbackImageAliases = {
    "Ubuntu2204", "Ubuntu2404", "Debian11", "Win2019Datacenter", "Win2022Datacenter"};

// Used only to choose a log message in ValidateImage; an alias missing from this list is accepted
// all the same.
constexpr std::array<std::string_view, 11> kKnownImageAliases = {
    "CentOS85Gen2",      "Debian11",          "OpenSuseLeap154Gen2",
    "RHELRaw8LVMGen2",   "SuseSles15SP5",     "Ubuntu2204",
    "Ubuntu2404",        "Win2022Datacenter", "Win2022AzureEditionCore",
    "Win2019Datacenter", "Win2016Datacenter"};

// GetVMSizes keeps only names starting with one of these prefixes. For example, "Standard_D2s_v5"
// is kept and "Basic_A0" is dropped.
constexpr std::array<std::string_view, 5> kPreferredSizeFamilies = {
    "Standard_B", "Standard_D", "Standard_E", "Standard_F", "Standard_NC"};

// Applied after the family filter. The first 100 names in az's output order survive, and the rest
// are cut.
constexpr size_t kMaxResizeSizes = 100;

std::vector<std::string> FallbackImages() {
  return {kFallbackImageAliases.begin(), kFallbackImageAliases.end()};
}

// A JSON list of texts; `null` reads as an empty list, any other element kind
// fails the whole list.
common::Result<std::vector<std::string>> ParseStringList(std::string_view text) {
  // A parse error passes up unchanged, with no context added here.
  auto parsed = ParseJSON(text);
  if (!parsed) {
    return Fail(parsed.error());
  }
  std::vector<std::string> out;
  // A JSON null gives an empty list rather than an error.
  if (parsed->is_null()) {
    return out;
  }
  if (!parsed->is_array()) {
    return Fail("cannot unmarshal {} into a list of strings", parsed->type_name());
  }
  out.reserve(parsed->size());
  for (const auto& v : *parsed) {
    if (!v.is_string()) {
      return Fail("cannot unmarshal {} into a string", v.type_name());
    }
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::string EncodeStringList(const std::vector<std::string>& list) {
  // The dump is compact and leaves non-ASCII text unescaped. Invalid UTF-8 is replaced rather than
  // throwing, so storing a list cannot fail here.
  return nlohmann::json(list).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A list read from the store, when it is there, young enough and decodes.
std::optional<std::vector<std::string>> StoredStringList(db::DB* store, const std::string& key) {
  // Without a store there is nothing to read, and callers fall through to the memory cache.
  if (store == nullptr) {
    return std::nullopt;
  }
  auto text = store->GetCacheWithTTL(key, kStoreTTL);
  if (!text) {
    return std::nullopt;
  }
  // A stored text that no longer decodes counts as absent. The caller then refetches and
  // overwrites it under the same key.
  auto list = ParseStringList(*text);
  if (!list) {
    return std::nullopt;
  }
  return std::move(*list);
}

// Returns the unexpected value directly, so Result-returning methods can `return Wrap(...)` with
// the context prepended to the error.
std::unexpected<common::Error> Wrap(std::string_view context, const common::Error& e) {
  return std::unexpected(common::Error::WithContext(context, e));
}

}  // namespace

// Fills the identity fields, then lets PlaceRegion add placement from locate_ and the store.
models::Region AzureProvider::placeRegion(const std::string& id, const std::string& name) {
  models::Region r;
  r.ID = id;
  r.Cloud = "azure";
  r.Name = name;
  PlaceRegion(locate_, db, r);
  return r;
}

common::Result<std::vector<models::Region>> AzureProvider::GetRegions() {
  // Lookup order is store, then memory, then az. A store hit returns without filling
  // cache.regions.
  if (db != nullptr) {
    if (auto text = db->GetCacheWithTTL("azure:regions", kStoreTTL)) {
      if (auto regions = models::DecodeRegions(*text)) {
        bool repaired = false;
        for (auto& r : *regions) {
          // A stored region with no city, or sitting at 0,0, is placed again. The repaired list is
          // written back so later reads skip the work, and a failed write is ignored.
          if (r.GeoCity.empty() || (r.Latitude == 0 && r.Longitude == 0)) {
            PlaceRegion(locate_, db, r);
            repaired = true;
          }
        }
        if (repaired) {
          (void)db->SetCache("azure:regions", models::EncodeRegions(*regions));
        }
        return std::move(*regions);
      }
    }
  }
  {
    std::shared_lock lock(cacheMu);
    if (!cache.regions.empty()) {
      return cache.regions;
    }
  }
  auto r = run({"account", "list-locations", "-o", "json"});
  if (!r.ok()) {
    return Wrap("failed to list regions", *r.error);
  }
  auto list = ParseObjectList(r.output, /*trimToArray=*/true);
  if (!list) {
    return Wrap("failed to parse regions", list.error());
  }
  std::vector<models::Region> regions;
  regions.reserve(list->size());
  for (const auto& loc : *list) {
    // Ids are lower-cased. A location with no name is dropped.
    std::string id = common::ToLower(StringMember(loc, "name"));
    if (id.empty()) {
      continue;  // a location without a name cannot be used for anything
    }
    std::string display = StringMember(loc, "displayName");
    // An empty displayName falls back to the id, for example "westeurope" for both.
    regions.push_back(placeRegion(id, display.empty() ? id : display));
  }
  {
    // The memory cache is filled before the store write, so a failing store still leaves later
    // calls served from memory.
    std::unique_lock lock(cacheMu);
    cache.regions = regions;
  }
  if (db != nullptr) {
    (void)db->SetCache("azure:regions", models::EncodeRegions(regions));
  }
  return regions;
}

common::Result<std::vector<std::string>> AzureProvider::GetVMSizes(const std::string& location) {
  // Cached per location string exactly as given, with no case folding here.
  const std::string key = "azure:sizes:" + location;
  if (auto stored = StoredStringList(db, key)) {
    return std::move(*stored);
  }
  {
    std::shared_lock lock(cacheMu);
    if (auto it = cache.sizes.find(location); it != cache.sizes.end()) {
      return it->second;
    }
  }
  // A location starting with '-' is refused before it is placed after `--location` in the az
  // arguments.
  if (!location.empty() && location.front() == '-') {
    return Fail("failed to list VM sizes: invalid location '{}'", location);
  }
  azLogf("GetVMSizes starting for location: {}", location);
  // The sizes a box can take depend on its subscription's restrictions.
  auto r = run(inSubscription({"vm", "list-skus", "--location", location, "--resource-type",
                               "virtualMachines", "--query", "[].name", "-o", "json"}));
  // If `list-skus` fails for any reason, `list-sizes` is tried once in the same subscription. Only
  // its failure is returned.
  if (!r.ok()) {
    azLog("list-skus failed, falling back to list-sizes");
    r = run(inSubscription(
        {"vm", "list-sizes", "--location", location, "--query", "[].name", "-o", "json"}));
    if (!r.ok()) {
      return Wrap("failed to list VM sizes", *r.error);
    }
  }
  // TrimToJSONArray cuts the output down to its JSON list before parsing.
  auto names = ParseStringList(TrimToJSONArray(r.output));
  if (!names) {
    return Wrap("failed to parse VM sizes", names.error());
  }
  std::vector<std::string> kept;
  for (const auto& n : *names) {
    for (auto prefix : kPreferredSizeFamilies) {
      if (n.starts_with(prefix)) {
        kept.push_back(n);
        break;
      }
    }
  }
  // If no name matches a preferred family, the whole unfiltered list is kept instead of returning
  // nothing.
  if (kept.empty()) {
    kept = std::move(*names);
  }
  if (kept.size() > kMaxResizeSizes) {
    kept.resize(kMaxResizeSizes);
  }
  {
    std::unique_lock lock(cacheMu);
    cache.sizes[location] = kept;
  }
  if (db != nullptr) {
    (void)db->SetCache(key, EncodeStringList(kept));
  }
  return kept;
}

common::Result<std::vector<std::string>> AzureProvider::GetImages(const std::string& location) {
  // The "v2" key segment keeps these entries apart from other image entries in the store.
  const std::string key = "azure:images:v2:" + location;
  if (auto stored = StoredStringList(db, key)) {
    return std::move(*stored);
  }
  {
    std::shared_lock lock(cacheMu);
    if (auto it = cache.images.find(location); it != cache.images.end()) {
      return it->second;
    }
  }
  // Unlike GetVMSizes, a bad location gives the fallback aliases, not an error.
  if (!location.empty() && location.front() == '-') {
    azLogf("Failed to list images: invalid location '{}'", location);
    return FallbackImages();
  }
  azLogf("GetImages starting for location: {}", location);
  auto r = run({"vm", "image", "list", "--location", location, "--query", "[].urn", "-o", "json"});
  if (!r.ok()) {
    azLogf("Failed to list images: {}", r.error->Message());
    return FallbackImages();
  }
  azLogf("GetImages raw output: {}", r.output);
  std::string_view text = r.output;
  // Output without '[' is parsed as it is. A bare "null", for example, becomes an empty list,
  // which the curated URNs then fill.
  if (text.find('[') == std::string_view::npos) {
    azLog("Warning: No JSON list found in GetImages output");
  } else {
    text = TrimToJSONArray(text);
  }
  auto images = ParseStringList(text);
  if (!images) {
    azLogf("Failed to parse images JSON: {}", images.error().Message());
    // Only a parse failure is reported as an error. A failed az call was answered with the
    // fallback aliases above.
    return Wrap("failed to parse images", images.error());
  }
  for (auto urn : kCuratedImageURNs) {
    // A linear search per curated URN keeps each one from being added twice.
    if (std::find(images->begin(), images->end(), urn) == images->end()) {
      images->emplace_back(urn);
    }
  }
  if (images->empty()) {
    *images = FallbackImages();  // unreachable while the curated list is not empty
  }
  if (db != nullptr) {
    // Every listed image is registered in the store's catalogue, and each result is ignored.
    for (const auto& image : *images) {
      (void)db->EnsureImageInCatalog("azure", image);
    }
  }
  {
    std::unique_lock lock(cacheMu);
    cache.images[location] = *images;
  }
  if (db != nullptr) {
    (void)db->SetCache(key, EncodeStringList(*images));
  }
  return std::move(*images);
}

common::Status AzureProvider::ValidateImage(const std::string& image, const std::string& location) {
  azLogf("ValidateImage: checking {} in {}", image, location);
  // Anything with no ':' or fewer than four ':'-separated parts is taken as an alias and accepted
  // without calling az. "Ubuntu2204" and "a:b:c" both pass this way.
  if (image.find(':') == std::string::npos || common::Split(image, ":").size() < 4) {
    bool known = std::find(kKnownImageAliases.begin(), kKnownImageAliases.end(), image) !=
                 kKnownImageAliases.end();
    if (known) {
      azLogf("ValidateImage: {} is a known alias, assuming available", image);
    } else {
      azLogf("ValidateImage: {} is not a known alias or URN, allowing anyway", image);
    }
    return common::Ok();
  }
  // At this point `image` contains ':', so front() is on a non-empty string. A leading '-' in
  // either argument is refused before az sees it.
  if ((!location.empty() && location.front() == '-') || image.front() == '-') {
    return Fail("image '{}' is not available in region '{}'", image, location);
  }
  // Any az failure is reported as "not available". The az error text goes only to the log.
  auto r = run({"vm", "image", "show", "--urn", image, "--location", location, "-o", "json"});
  if (!r.ok()) {
    azLogf("ValidateImage: {} not available in {}: {}", image, location, r.error->Message());
    return Fail("image '{}' is not available in region '{}'", image, location);
  }
  azLogf("ValidateImage: {} is available in {}", image, location);
  return common::Ok();
}

common::Result<std::vector<models::Offer>> AzureProvider::ListOffers(const std::string& region) {
  return listOffers(region, false);
}

common::Result<std::vector<models::Offer>> AzureProvider::ListOffersFresh(
    const std::string& region) {
  return listOffers(region, true);
}

common::Result<std::vector<models::Offer>> AzureProvider::listOffers(const std::string& region,
                                                                     bool fresh) {
  // `fresh` is passed through to ListOffersCached, which calls buildOffers with the region when it
  // needs to build the list.
  OfferCacheArgs args{&cacheMu, &cache.offers, db, "azure", region, fresh, true};
  return ListOffersCached(args, [this](const std::string& r) { return buildOffers(r); });
}

common::Result<std::vector<models::Offer>> AzureProvider::buildOffers(const std::string& region) {
  // `region` is already in lower case here.
  if (!region.empty() && region.front() == '-') {
    return Fail("failed to list VM sizes: invalid region '{}'", region);
  }
  // The region id also serves as its name, and the region is placed once for all offers.
  models::Region place = placeRegion(region, region);
  // Unlike GetVMSizes, this call names no subscription and applies no family filter or cap, so
  // every size az lists becomes an offer.
  auto r = run({"vm", "list-sizes", "--location", region, "-o", "json"});
  if (!r.ok()) {
    return Wrap("failed to list VM sizes", *r.error);
  }
  auto sizes = ParseObjectList(r.output, /*trimToArray=*/true);
  if (!sizes) {
    return Wrap("failed to parse VM sizes", sizes.error());
  }
  // fetchPrices never fails. A size missing from the map keeps the Offer's own default price
  // fields.
  AzurePriceMap prices = fetchPrices(region);
  std::vector<models::Offer> offers;
  offers.reserve(sizes->size());
  for (const auto& s : *sizes) {
    models::Offer o;
    o.Cloud = "azure";
    o.Region = place;
    o.ProviderSKU = StringMember(s, "name");
    o.VCPU = intFromAny(s, "numberOfCores");
    o.GPU = 0;
    o.Arch = "x86";
    // Only the Standard_B family is marked shared; every other size is dedicated.
    o.Perf = o.ProviderSKU.starts_with("Standard_B") ? "shared" : "dedicated";
    // Memory is converted from MB to GB, so 8192 gives 8.0.
    o.RAMGb = floatFromAny(s, "memoryInMB") / 1024.0;
    o.DiskType = "ssd";
    o.DiskGb = 0;
    // The lookup matches the size name exactly as az reported it against the price list's
    // armSkuName keys.
    if (auto it = prices.find(o.ProviderSKU); it != prices.end()) {
      o.PricePerHour = it->second.OnDemand;
      o.SpotPricePerHour = it->second.Spot;
    }
    offers.push_back(std::move(o));
  }
  return offers;
}

}  // namespace skerrymoor::cloud
