// Regions, the image menu, offers and prices of the AWS adapter.
#include "cloud/aws_catalog.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cloud/arg_guard.h"
#include "cloud/aws.h"
#include "cloud/decode.h"
#include "cloud/provider_log.h"
#include "common/parallel.h"
#include "common/strings.h"

namespace skerrymoor::cloud {

namespace {

using nlohmann::json;
using common::Result;
using common::Status;

constexpr auto kStoreAge = kStoreTTL;
// Image lookups run at once when the menu of a region is built.
constexpr unsigned kImageLookupThreads = 4;

std::string Dump(const json& value) {
  // Tool output may carry bytes that are not UTF-8; never let that throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

std::map<std::string, std::string> StringMap(const json* object) {
  std::map<std::string, std::string> out;
  if (object == nullptr || !object->is_object()) {
    return out;
  }
  for (const auto& [key, value] : object->items()) {
    if (value.is_string()) {
      out[key] = value.get<std::string>();
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- tables

const std::vector<awsImageRow>& AWSImageMenu() {
  static const std::vector<awsImageRow> rows = {
      {"Amazon Linux 2023", "amazon", "al2023-ami-*-x86_64", "x86_64"},
      {"Amazon Linux 2", "amazon", "amzn2-ami-hvm-*-x86_64-gp2", "x86_64"},
      {"Ubuntu 24.04 LTS", "099720109477",
       "ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-amd64-server-*", "x86_64"},
      {"Ubuntu 22.04 LTS", "099720109477",
       "ubuntu/images/hvm-ssd/ubuntu-jammy-22.04-amd64-server-*", "x86_64"},
      {"Ubuntu 20.04 LTS", "099720109477",
       "ubuntu/images/hvm-ssd/ubuntu-focal-20.04-amd64-server-*", "x86_64"},
      {"Debian 12", "136693071363", "debian-12-amd64-*", "x86_64"},
      {"Debian 11", "136693071363", "debian-11-amd64-*", "x86_64"},
      {"Amazon Linux 2023 (ARM)", "amazon", "al2023-ami-*-arm64", "arm64"},
      {"Amazon Linux 2 (ARM)", "amazon", "amzn2-ami-hvm-*-arm64-gp2", "arm64"},
      {"Ubuntu 24.04 LTS (ARM)", "099720109477",
       "ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-arm64-server-*", "arm64"},
      {"Ubuntu 22.04 LTS (ARM)", "099720109477",
       "ubuntu/images/hvm-ssd/ubuntu-jammy-22.04-arm64-server-*", "arm64"},
      {"Debian 12 (ARM)", "136693071363", "debian-12-arm64-*", "arm64"},
      {"Rocky Linux 9", "792107900819", "Rocky-9-EC2-Base-*-x86_64-*", "x86_64"},
      {"Rocky Linux 8", "792107900819", "Rocky-8-EC2-Base-*-x86_64-*", "x86_64"},
      {"AlmaLinux 9", "764336703387", "AlmaLinux OS 9*x86_64*", "x86_64"},
      {"Fedora", "125523088429", "Fedora-Cloud-Base-*.x86_64-hvm-*-gp3-*", "x86_64"},
  };
  return rows;
}

const std::vector<std::string>& AWSFallbackImages() {
  static const std::vector<std::string> names = {"Amazon Linux 2023", "Ubuntu 24.04 LTS",
                                                 "Debian 12"};
  return names;
}

std::optional<std::string_view> AWSPricingLocation(std::string_view region) {
  static const std::map<std::string_view, std::string_view> locations = {
      {"us-east-1", "US East (N. Virginia)"},
      {"us-east-2", "US East (Ohio)"},
      {"us-west-1", "US West (N. California)"},
      {"us-west-2", "US West (Oregon)"},
      {"af-south-1", "Africa (Cape Town)"},
      {"ap-east-1", "Asia Pacific (Hong Kong)"},
      {"ap-south-1", "Asia Pacific (Mumbai)"},
      {"ap-south-2", "Asia Pacific (Hyderabad)"},
      {"ap-northeast-1", "Asia Pacific (Tokyo)"},
      {"ap-northeast-2", "Asia Pacific (Seoul)"},
      {"ap-northeast-3", "Asia Pacific (Osaka)"},
      {"ap-southeast-1", "Asia Pacific (Singapore)"},
      {"ap-southeast-2", "Asia Pacific (Sydney)"},
      {"sa-east-1", "South America (Sao Paulo)"},
      {"ap-southeast-3", "Asia Pacific (Jakarta)"},
      {"ap-southeast-4", "Asia Pacific (Melbourne)"},
      {"ca-central-1", "Canada (Central)"},
      {"eu-central-1", "EU (Frankfurt)"},
      {"eu-central-2", "Europe (Zurich)"},
      {"eu-west-1", "EU (Ireland)"},
      {"eu-west-2", "EU (London)"},
      {"eu-west-3", "EU (Paris)"},
      {"eu-south-1", "EU (Milan)"},
      {"eu-south-2", "Europe (Spain)"},
      {"eu-north-1", "EU (Stockholm)"},
      {"me-south-1", "Middle East (Bahrain)"},
      {"me-central-1", "Middle East (UAE)"},
      {"il-central-1", "Israel (Tel Aviv)"},
  };
  auto it = locations.find(region);
  if (it == locations.end()) {
    return std::nullopt;
  }
  return it->second;
}

const std::map<std::string, double>& AWSBasePrices() {
  static const std::map<std::string, double> prices = [] {
    std::map<std::string, double> m;
    auto family = [&m](std::string_view name,
                       std::initializer_list<std::pair<std::string_view, double>> sizes) {
      for (const auto& [size, price] : sizes) {
        m[fmt::format("{}.{}", name, size)] = price;
      }
    };
    family("t3", {{"nano", 0.0052}, {"micro", 0.0104}, {"small", 0.0208}, {"medium", 0.0416},
                  {"large", 0.0832}, {"xlarge", 0.1664}, {"2xlarge", 0.3328}});
    family("t2", {{"nano", 0.0058}, {"micro", 0.0116}, {"small", 0.023}, {"medium", 0.0464},
                  {"large", 0.0928}, {"xlarge", 0.1856}, {"2xlarge", 0.3712}});
    family("m5", {{"large", 0.096}, {"xlarge", 0.192}, {"2xlarge", 0.384}, {"4xlarge", 0.768},
                  {"8xlarge", 1.536}, {"12xlarge", 2.304}, {"16xlarge", 3.072},
                  {"24xlarge", 4.608}});
    family("m6i", {{"large", 0.096}, {"xlarge", 0.192}, {"2xlarge", 0.384}, {"4xlarge", 0.768},
                   {"8xlarge", 1.536}, {"12xlarge", 2.304}});
    family("c5", {{"large", 0.085}, {"xlarge", 0.17}, {"2xlarge", 0.34}, {"4xlarge", 0.68}});
    family("r5", {{"large", 0.126}, {"xlarge", 0.252}, {"2xlarge", 0.504}, {"4xlarge", 1.008}});
    family("t3a", {{"nano", 0.0047}, {"micro", 0.0094}, {"small", 0.0188}, {"medium", 0.0376},
                   {"large", 0.0752}, {"xlarge", 0.1504}, {"2xlarge", 0.3008}});
    family("m6a", {{"large", 0.0864}, {"xlarge", 0.1728}, {"2xlarge", 0.3456},
                   {"4xlarge", 0.6912}});
    family("c6i", {{"large", 0.085}, {"xlarge", 0.17}, {"2xlarge", 0.34}, {"4xlarge", 0.68}});
    return m;
  }();
  return prices;
}

double AWSRegionMultiplier(std::string_view region) {
  std::string_view prefix = region.substr(0, 3);
  if (prefix == "ap-") return 1.15;
  if (prefix == "eu-") return 1.1;
  if (prefix == "sa-") return 1.25;
  if (prefix == "af-") return 1.2;
  if (prefix == "me-") return 1.15;
  return 1.0;
}

bool isARMInstanceType(std::string_view instanceType) {
  static constexpr std::string_view prefixes[] = {
      "t4g.",  "m6g.",  "m7g.",  "c6g.",  "c7g.",  "r6g.",   "r7g.",   "x2gd.",
      "a1.",   "m6gd.", "c6gd.", "r6gd.", "c6gn.", "im4gn.", "is4gen.", "hpc7g."};
  for (std::string_view p : prefixes) {
    if (instanceType.starts_with(p)) {
      return true;
    }
  }
  return false;
}

std::string awsZoneRegion(std::string_view zone) {
  if (zone.empty()) {
    return "";
  }
  return std::string(zone.substr(0, zone.size() - 1));
}

Result<std::map<std::string, double>> parseAWSPriceList(std::string_view output) {
  auto envelope = ParseJSON(output);
  if (!envelope) {
    return std::unexpected(envelope.error());
  }
  if (!envelope->is_object()) {
    return common::Fail("price list is not an object");
  }
  const json* list = ArrayMember(*envelope, "PriceList");
  std::map<std::string, double> prices;
  if (list == nullptr) {
    return prices;
  }
  for (const json& item : *list) {
    if (!item.is_string()) {
      continue;
    }
    auto doc = ParseJSON(item.get_ref<const std::string&>());
    if (!doc || !doc->is_object()) {
      continue;
    }
    const json* product = ObjectMember(*doc, "product");
    const json* attributes = product ? ObjectMember(*product, "attributes") : nullptr;
    std::string type = attributes ? StringMember(*attributes, "instanceType") : "";
    if (type.empty()) {
      continue;
    }
    const json* terms = ObjectMember(*doc, "terms");
    const json* onDemand = terms ? ObjectMember(*terms, "OnDemand") : nullptr;
    if (onDemand == nullptr || onDemand->empty()) {
      continue;
    }
    // One term and one of its dimensions: on-demand Linux has one of each.
    const json& term = onDemand->begin().value();
    const json* dimensions = term.is_object() ? ObjectMember(term, "priceDimensions") : nullptr;
    if (dimensions == nullptr || dimensions->empty()) {
      continue;
    }
    const json& dimension = dimensions->begin().value();
    const json* perUnit = dimension.is_object() ? ObjectMember(dimension, "pricePerUnit") : nullptr;
    std::string usd = perUnit ? StringMember(*perUnit, "USD") : "";
    double price = 0;
    auto [end, ec] = std::from_chars(usd.data(), usd.data() + usd.size(), price);
    if (ec == std::errc() && end == usd.data() + usd.size() && price > 0) {
      prices[type] = price;
    }
  }
  return prices;
}

// ---------------------------------------------------------------- regions

models::Region AWSProvider::placedRegion(const std::string& code) {
  models::Region r;
  r.ID = code;
  r.Name = code;
  r.Cloud = "aws";
  if (deps_.locate) {
    RegionPlace place = deps_.locate(db, "aws", code, code);
    r.GeoCity = place.GeoCity;
    r.Latitude = place.Latitude;
    r.Longitude = place.Longitude;
  }
  return r;
}

Result<std::vector<models::Region>> AWSProvider::GetRegions() {
  {
    std::shared_lock lock(cacheMu);
    if (!cache.regions.empty()) {
      return cache.regions;
    }
  }
  if (db != nullptr) {
    if (auto text = db->GetCacheWithTTL("aws:regions", kStoreAge)) {
      if (auto regions = models::DecodeRegions(*text); regions && !regions->empty()) {
        std::unique_lock lock(cacheMu);
        cache.regions = *regions;
        return *regions;
      }
    }
  }
  CommandResult res = run({"ec2", "describe-regions", "--query",
                           "Regions[*].{RegionName:RegionName,Endpoint:Endpoint}", "--output",
                           "json"});
  if (!res.ok()) {
    auto fixed = [](const char* id, const char* name) {
      models::Region r;
      r.ID = id;
      r.Name = name;
      r.Cloud = "aws";
      return r;
    };
    return std::vector<models::Region>{fixed("us-east-1", "US East (N. Virginia)"),
                                       fixed("us-west-2", "US West (Oregon)"),
                                       fixed("eu-west-1", "EU (Ireland)"),
                                       fixed("ap-southeast-1", "Asia Pacific (Singapore)")};
  }
  auto records = ParseObjectList(res.output, false);
  if (!records) {
    return common::Wrapf(records.error(), "failed to parse regions: {}");
  }
  std::vector<models::Region> regions;
  for (const json& rec : *records) {
    std::string code = StringMember(rec, "RegionName");
    if (!code.empty()) {
      regions.push_back(placedRegion(code));
    }
  }
  {
    std::unique_lock lock(cacheMu);
    cache.regions = regions;
  }
  if (db != nullptr) {
    (void)db->SetCache("aws:regions", models::EncodeRegions(regions));
  }
  return regions;
}

// ---------------------------------------------------------------- images

std::string AWSProvider::getLatestAMI(const std::string& region, const std::string& owner,
                                      const std::string& namePattern, bool* failed) {
  if (failed != nullptr) {
    *failed = false;
  }
  CommandResult res = run({"ec2", "describe-images", "--owners", owner, "--filters",
                           fmt::format("Name=name,Values={}", namePattern),
                           "Name=state,Values=available", "--query",
                           "sort_by(Images, &CreationDate)[-1].ImageId", "--region", region,
                           "--output", "text"});
  if (!res.ok()) {
    if (failed != nullptr) {
      *failed = true;
    }
    return "";
  }
  std::string id(common::TrimSpace(res.output));
  if (id.empty() || id == "None") {
    return "";
  }
  return id;
}

Result<std::vector<std::string>> AWSProvider::GetImages(const std::string& region) {
  const std::string key = fmt::format("aws:images:v3:{}", region);
  if (db != nullptr) {
    if (auto text = db->GetCacheWithTTL(key, kStoreAge)) {
      auto doc = ParseJSON(*text);
      if (doc && doc->is_object()) {
        std::vector<std::string> names;
        if (const json* list = ArrayMember(*doc, "names")) {
          for (const json& n : *list) {
            if (n.is_string()) {
              names.push_back(n.get<std::string>());
            }
          }
        }
        if (!names.empty()) {
          std::unique_lock lock(cacheMu);
          cache.imageAMIs[region] = StringMap(ObjectMember(*doc, "mappings"));
          cache.imageArch[region] = StringMap(ObjectMember(*doc, "arch"));
          cache.images[region] = names;
          return names;
        }
      }
    }
  }
  {
    std::shared_lock lock(cacheMu);
    auto it = cache.images.find(region);
    if (it != cache.images.end() && !it->second.empty() && !StartsWith(it->second[0], "ami-")) {
      return it->second;
    }
  }

  awsLogf("GetImages for region: {}", region);
  struct Found {
    std::string name, ami, arch;
  };
  // One lookup per menu row, a few at a time (each is a tool start of a
  // second or more), kept in menu order.
  const auto& menu = AWSImageMenu();
  std::vector<std::string> latest(menu.size());
  std::vector<char> failures(menu.size(), 0);
  common::ParallelFor(menu.size(), kImageLookupThreads, [&](size_t i) {
    bool failed = false;
    latest[i] = getLatestAMI(region, std::string(menu[i].owner), std::string(menu[i].namePattern),
                           &failed);
    failures[i] = failed ? 1 : 0;
  });
  std::vector<Found> found;
  // A lookup that failed (rather than finding nothing) leaves the menu
  // incomplete: it is used for this call but neither remembered nor stored,
  // so a short outage does not hide images for a day.
  const bool complete = std::ranges::count(failures, 1) == 0;
  for (size_t i = 0; i < menu.size(); ++i) {
    if (!latest[i].empty()) {
      found.push_back({std::string(menu[i].displayName), latest[i], std::string(menu[i].architecture)});
    }
  }
  awsLogf("GetImages found {} images for {}{}", found.size(), region,
          complete ? "" : " (some lookups failed)");

  std::vector<std::string> names;
  json mappings = json::object();
  json arch = json::object();
  {
    std::unique_lock lock(cacheMu);
    auto& amis = cache.imageAMIs[region];
    auto& archs = cache.imageArch[region];
    for (const Found& f : found) {
      names.push_back(f.name);
      amis[f.name] = f.ami;
      archs[f.name] = f.arch;
      mappings[f.name] = f.ami;
      arch[f.name] = f.arch;
    }
    const bool fallback = names.empty();
    if (fallback) {
      names = AWSFallbackImages();
    }
    if (complete) {
      cache.images[region] = names;
    }
    if (!complete || fallback) {
      // Only a menu of images that were all looked up is kept for a day.
      return names;
    }
  }
  if (db != nullptr) {
    for (const std::string& name : names) {
      (void)db->EnsureImageInCatalog("aws", name);
    }
    json doc = {{"names", names}, {"mappings", mappings}, {"arch", arch}};
    (void)db->SetCache(key, Dump(doc));
  }
  return names;
}

std::string AWSProvider::GetImageArch(const std::string& region, const std::string& image) {
  std::shared_lock lock(cacheMu);
  auto r = cache.imageArch.find(region);
  if (r != cache.imageArch.end()) {
    auto it = r->second.find(image);
    if (it != r->second.end()) {
      return it->second;
    }
  }
  return "x86_64";
}

std::string AWSProvider::findEquivalentImage(const std::string& image,
                                             const std::string& architecture) {
  constexpr std::string_view kArm = " (ARM)";
  std::string base = image;
  if (base.ends_with(kArm)) {
    base.resize(base.size() - kArm.size());
  }
  std::string candidate = architecture == "arm64" ? base + std::string(kArm) : base;
  std::shared_lock lock(cacheMu);
  for (const auto& [region, amis] : cache.imageAMIs) {
    if (amis.contains(candidate)) {
      return candidate;
    }
  }
  return "";
}

Result<std::string> AWSProvider::GetAMIArchitecture(const std::string& ami,
                                                    const std::string& region) {
  if (auto guard = CheckArgValues({{"image", ami}, {"region", region}}); !guard) {
    return std::unexpected(guard.error());
  }
  CommandResult res = run({"ec2", "describe-images", "--image-ids", ami, "--region", region,
                           "--query", "Images[0].Architecture", "--output", "text"});
  if (!res.ok()) {
    return std::unexpected(*res.error);
  }
  return std::string(common::TrimSpace(res.output));
}

std::optional<std::string> AWSProvider::lookupAMI(const std::string& region,
                                                  const std::string& image) {
  std::shared_lock lock(cacheMu);
  auto r = cache.imageAMIs.find(region);
  if (r == cache.imageAMIs.end()) {
    return std::nullopt;
  }
  auto it = r->second.find(image);
  if (it == r->second.end()) {
    return std::nullopt;
  }
  return it->second;
}

Status AWSProvider::ValidateImage(const std::string& image, const std::string& region) {
  if (auto guard = CheckArgValues({{"image", image}, {"region", region}}); !guard) {
    return std::unexpected(guard.error());
  }
  awsLogf("ValidateImage: checking {} in {}", image, region);
  std::string ami = image;
  if (!StartsWith(ami, "ami-")) {
    if (auto id = lookupAMI(region, image)) {
      awsLogf("ValidateImage: resolved '{}' to {}", image, *id);
      ami = *id;
    }
    if (!StartsWith(ami, "ami-")) {
      // A menu image not looked up yet costs its own lookup, not the menu's.
      const auto& menu = AWSImageMenu();
      auto row = std::ranges::find(menu, image, &awsImageRow::displayName);
      std::optional<std::string> id;
      if (row != menu.end()) {
        std::string latest = getLatestAMI(region, std::string(row->owner),
                                          std::string(row->namePattern), nullptr);
        if (!latest.empty()) {
          id = std::move(latest);
        }
      } else {
        (void)GetImages(region);
        id = lookupAMI(region, image);
      }
      if (id) {
        awsLogf("ValidateImage: resolved '{}' to {}", image, *id);
        ami = *id;
      }
    }
  }
  CommandResult res = run({"ec2", "describe-images", "--image-ids", ami, "--region", region,
                           "--output", "json"});
  if (!res.ok()) {
    awsLogf("ValidateImage: {} not found in {}: {}", ami, region, res.error->Message());
    return common::Fail("AMI '{}' not found in region '{}'", ami, region);
  }
  auto doc = ParseJSON(res.output);
  const json* images = doc && doc->is_object() ? ArrayMember(*doc, "Images") : nullptr;
  if (images == nullptr || images->empty() || !(*images)[0].is_object()) {
    return common::Fail("AMI '{}' not found in region '{}'", ami, region);
  }
  std::string state = StringMember((*images)[0], "State");
  if (state == "available") {
    awsLogf("ValidateImage: {} is available in {}", ami, region);
    return common::Ok();
  }
  return common::Fail("AMI '{}' is not available (state: {})", ami, state);
}

// ---------------------------------------------------------------- offers

Result<std::vector<models::Offer>> AWSProvider::ListOffers(const std::string& region) {
  return listOffers(region, false);
}

Result<std::vector<models::Offer>> AWSProvider::ListOffersFresh(const std::string& region) {
  return listOffers(region, true);
}

Result<std::vector<models::Offer>> AWSProvider::listOffers(const std::string& region,
                                                           bool fresh) {
  OfferCacheArgs args;
  args.cacheMu = &cacheMu;
  args.offers = &cache.offers;
  args.store = db;
  args.cloud = "aws";
  args.region = region;
  args.fresh = fresh;
  args.lowerCaseRegion = false;
  return ListOffersCached(args, [&](const std::string&) -> Result<std::vector<models::Offer>> {
    CommandResult res = run({"ec2", "describe-instance-types", "--query",
                             "InstanceTypes[*].{InstanceType:InstanceType,VCpuInfo:VCpuInfo,"
                             "MemoryInfo:MemoryInfo,ProcessorInfo:ProcessorInfo}",
                             "--region", region, "--output", "json"});
    if (!res.ok()) {
      return common::Wrapf(*res.error, "failed to list instance types: {}");
    }
    auto records = ParseObjectList(res.output, false);
    if (!records) {
      return common::Wrapf(records.error(), "failed to parse instance types: {}");
    }
    models::Region place = placedRegion(region);
    std::map<std::string, double> prices = fetchPrices(region);
    std::vector<models::Offer> offers;
    offers.reserve(records->size());
    for (const json& rec : *records) {
      models::Offer o;
      o.Cloud = "aws";
      o.Region = place;
      o.ProviderSKU = StringMember(rec, "InstanceType");
      const json* vcpu = ObjectMember(rec, "VCpuInfo");
      o.VCPU = vcpu ? intFromAny(*vcpu, "DefaultVCpus") : 0;
      const json* memory = ObjectMember(rec, "MemoryInfo");
      o.RAMGb = memory ? static_cast<double>(intFromAny(*memory, "SizeInMiB")) / 1024.0 : 0;
      bool arm = false;
      if (const json* proc = ObjectMember(rec, "ProcessorInfo")) {
        if (const json* archs = ArrayMember(*proc, "SupportedArchitectures")) {
          for (const json& a : *archs) {
            arm = arm || (a.is_string() && a.get_ref<const std::string&>() == "arm64");
          }
        }
      }
      o.Arch = arm ? "arm" : "x86";
      const std::string& t = o.ProviderSKU;
      bool shared = StartsWith(t, "t2.") || StartsWith(t, "t3.") || StartsWith(t, "t3a.") ||
                    StartsWith(t, "t4g.");
      o.Perf = shared ? "shared" : "dedicated";
      auto price = prices.find(t);
      o.PricePerHour = price == prices.end() ? 0 : price->second;
      offers.push_back(std::move(o));
    }
    return offers;
  });
}

// ---------------------------------------------------------------- prices

std::map<std::string, double> AWSProvider::estimatePrices(const std::string& region) const {
  std::map<std::string, double> out;
  double m = AWSRegionMultiplier(region);
  for (const auto& [type, price] : AWSBasePrices()) {
    out[type] = price * m;
  }
  return out;
}

std::map<std::string, double> AWSProvider::fetchPrices(const std::string& region) {
  {
    std::shared_lock lock(cacheMu);
    auto it = cache.prices.find(region);
    if (it != cache.prices.end() && !it->second.empty()) {
      return it->second;
    }
  }
  if (db != nullptr) {
    if (auto text = db->GetCacheWithTTL(fmt::format("aws:prices:{}", region), kStoreAge)) {
      auto doc = ParseJSON(*text);
      if (doc && doc->is_object() && !doc->empty()) {
        std::map<std::string, double> stored;
        for (const auto& [type, value] : doc->items()) {
          if (value.is_number()) {
            stored[type] = value.get<double>();
          }
        }
        if (!stored.empty()) {
          {
            std::unique_lock lock(cacheMu);
            cache.prices[region] = stored;
          }
          awsLogf("Prices for {} loaded from cache ({} types)", region, stored.size());
          return stored;
        }
      }
    }
  }
  std::map<std::string, double> estimates = estimatePrices(region);
  {
    std::unique_lock lock(cacheMu);
    cache.prices[region] = estimates;
  }
  startBackground([this, region] { fetchPricesFromAPI(region); });
  return estimates;
}

void AWSProvider::fetchPricesFromAPI(const std::string& region) {
  auto location = AWSPricingLocation(region);
  if (!location) {
    awsLogf("Unknown region for pricing: {}, using estimates", region);
    return;
  }
  if (stopping_) {
    return;
  }
  awsLogf("Fetching real prices for {} from AWS Pricing API...", region);
  // A download of many megabytes: a quit stops it instead of waiting for it.
  const std::vector<std::string> args = {
      "pricing",
      "get-products",
      "--service-code",
      "AmazonEC2",
      "--filters",
      fmt::format("Type=TERM_MATCH,Field=location,Value={}", *location),
      "Type=TERM_MATCH,Field=operatingSystem,Value=Linux",
      "Type=TERM_MATCH,Field=tenancy,Value=Shared",
      "Type=TERM_MATCH,Field=capacitystatus,Value=Used",
      "Type=TERM_MATCH,Field=preInstalledSw,Value=NA",
      "--region",
      "us-east-1",
      "--output",
      "json"};
  CommandResult res = runner->RunCancellable(args, stopping_);
  if (stopping_) {
    awsLogf("Price download for {} stopped", region);
    return;
  }
  if (!res.ok()) {
    awsLogf("Pricing API error for {}: {}", region, res.error->Message());
    return;
  }
  auto prices = parseAWSPriceList(res.output);
  if (!prices) {
    awsLogf("Failed to parse pricing response for {}: {}", region, prices.error().Message());
    return;
  }
  if (prices->empty()) {
    awsLogf("No prices parsed for {}", region);
    return;
  }
  awsLogf("Fetched {} real prices for {}", prices->size(), region);
  {
    std::unique_lock lock(cacheMu);
    cache.prices[region] = *prices;
  }
  if (db != nullptr) {
    json doc = json::object();
    for (const auto& [type, price] : *prices) {
      doc[type] = price;
    }
    (void)db->SetCache(fmt::format("aws:prices:{}", region), Dump(doc));
  }
}

void AWSProvider::StopBackgroundTasks() {
  stopping_ = true;
  WaitForBackgroundTasks();
}

void AWSProvider::startBackground(std::function<void()> task) {
  std::lock_guard lock(backgroundMu_);
  if (stopping_) {
    return;
  }
  background_.emplace_back([task = std::move(task)] {
    // A background task must never take the process down.
    try {
      task();
    } catch (const std::exception& e) {
      awsLogf("background task failed: {}", e.what());
    } catch (...) {
      awsLog("background task failed");
    }
  });
}

void AWSProvider::WaitForBackgroundTasks() {
  while (true) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(backgroundMu_);
      threads.swap(background_);
    }
    if (threads.empty()) {
      return;
    }
    for (auto& t : threads) {
      t.join();
    }
  }
}

}  // namespace skerrymoor::cloud
