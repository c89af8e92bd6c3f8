// Regions and the image menu of the AWS adapter (offers and prices: aws_prices.cpp).
#include "cloud/aws_catalog.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cloud/arg_guard.h"
#include "cloud/aws.h"
#include "cloud/decode.h"
#include "cloud/provider_log.h"
#include "common/parallel.h"
#include "common/strings.h"

namespace skerrymoor::cloud {

namespace {

using common::Result;
using common::Status;
using nlohmann::json;

// Image lookups run at once when the menu of a region is built.
constexpr unsigned kImageLookupThreads = 4;

// Writes compact one-line JSON (indent -1); this is the form in which GetImages stores a region's
// image menu.
std::string Dump(const json& value) {
  // Tool output may carry bytes that are not UTF-8; never let that throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Keeps only the members whose values are strings and drops the rest. A null pointer or a
// non-object gives an empty map, so a stored document without "mappings" or "arch" still loads.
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
  // Each row holds a display name, the owner given to --owners, a name filter with wildcards, and
  // an architecture. GetImages lists found images in this row order. findEquivalentImage works
  // only where an ARM row is named as its x86 row plus " (ARM)", so "Rocky Linux 9" has no ARM
  // equivalent.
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

// GetImages returns these names when no menu lookup finds an image. They carry no AMI IDs and are
// never stored, so ValidateImage resolves them through their menu rows.
const std::vector<std::string>& AWSFallbackImages() {
  static const std::vector<std::string> names = {"Amazon Linux 2023", "Ubuntu 24.04 LTS",
                                                 "Debian 12"};
  return names;
}

// The match is on the family prefix including its dot: "t4g.micro" is ARM and "t3.micro" is not.
// "m6gd.large" does not start with "m6g.", which is why the "d" variants are listed separately.
// Any family not in the list counts as not ARM.
bool isARMInstanceType(std::string_view instanceType) {
  static constexpr std::string_view prefixes[] = {
      "t4g.", "m6g.",  "m7g.",  "c6g.",  "c7g.",  "r6g.",   "r7g.",    "x2gd.",
      "a1.",  "m6gd.", "c6gd.", "r6gd.", "c6gn.", "im4gn.", "is4gen.", "hpc7g."};
  for (std::string_view p : prefixes) {
    if (instanceType.starts_with(p)) {
      return true;
    }
  }
  return false;
}

// Drops the last character of the zone, so "us-east-1a" gives "us-east-1". An empty zone gives "".
std::string awsZoneRegion(std::string_view zone) {
  if (zone.empty()) {
    return "";
  }
  return std::string(zone.substr(0, zone.size() - 1));
}

// ---------------------------------------------------------------- regions

models::Region AWSProvider::placedRegion(const std::string& code) {
  // ID and Name are both the raw code. PlaceRegion then fills in placement from the locator and
  // the store.
  models::Region r;
  r.ID = code;
  r.Name = code;
  r.Cloud = "aws";
  PlaceRegion(deps_.locate, db, r);
  return r;
}

// Looks in three places in turn: the in-memory list, the store entry under its TTL, then the tool.
// An empty list at either of the first two steps counts as a miss.
Result<std::vector<models::Region>> AWSProvider::GetRegions() {
  {
    std::shared_lock lock(cacheMu);
    if (!cache.regions.empty()) {
      return cache.regions;
    }
  }
  if (db != nullptr) {
    if (auto text = db->GetCacheWithTTL("aws:regions", kStoreTTL)) {
      if (auto regions = models::DecodeRegions(*text); regions && !regions->empty()) {
        std::unique_lock lock(cacheMu);
        cache.regions = *regions;
        return *regions;
      }
    }
  }
  CommandResult res =
      run({"ec2", "describe-regions", "--query",
           "Regions[*].{RegionName:RegionName,Endpoint:Endpoint}", "--output", "json"});
  // When the tool fails, four fixed regions come back. They have no placement and are neither
  // cached nor stored, so the next call tries the tool again.
  if (!res.ok()) {
    auto fixed = [](const char* id, const char* name) {
      models::Region r;
      r.ID = id;
      r.Name = name;
      r.Cloud = "aws";
      return r;
    };
    return std::vector<models::Region>{
        fixed("us-east-1", "US East (N. Virginia)"), fixed("us-west-2", "US West (Oregon)"),
        fixed("eu-west-1", "EU (Ireland)"), fixed("ap-southeast-1", "Asia Pacific (Singapore)")};
  }
  auto records = ParseObjectList(res.output, false);
  if (!records) {
    return common::Wrapf(records.error(), "failed to parse regions: {}");
  }
  std::vector<models::Region> regions;
  for (const json& rec : *records) {
    std::string code = StringMember(rec, "RegionName");
    // A record without a RegionName is skipped rather than failing the whole list.
    if (!code.empty()) {
      regions.push_back(placedRegion(code));
    }
  }
  {
    // An empty result is cached as well, but the empty-check above means it never answers a later
    // call.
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
  // Reset first so the flag only describes this call.
  if (failed != nullptr) {
    *failed = false;
  }
  // The query sorts matching available images by CreationDate and takes the last one, which is the
  // newest. Text output gives a bare ID.
  CommandResult res = run(
      {"ec2", "describe-images", "--owners", owner, "--filters",
       fmt::format("Name=name,Values={}", namePattern), "Name=state,Values=available", "--query",
       "sort_by(Images, &CreationDate)[-1].ImageId", "--region", region, "--output", "text"});
  if (!res.ok()) {
    if (failed != nullptr) {
      *failed = true;
    }
    return "";
  }
  std::string id(common::TrimSpace(res.output));
  // In text output the tool prints "None" when no image matched. That counts as nothing found, not
  // as a failure, so `failed` stays false.
  if (id.empty() || id == "None") {
    return "";
  }
  return id;
}

Result<std::vector<std::string>> AWSProvider::GetImages(const std::string& region) {
  // The store is checked before memory, so within its TTL a stored menu replaces whatever this
  // process built.
  const std::string key = fmt::format("aws:images:v3:{}", region);
  if (db != nullptr) {
    if (auto text = db->GetCacheWithTTL(key, kStoreTTL)) {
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
        // A stored document with no names is ignored and the menu is rebuilt.
        if (!names.empty()) {
          std::unique_lock lock(cacheMu);
          // The AMI and architecture maps are restored together with the names, so lookupAMI and
          // GetImageArch work after a restart without any tool call.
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
    // A memory entry is accepted only if its first name is not a raw "ami-" ID.
    if (it != cache.images.end() && !it->second.empty() && !it->second[0].starts_with("ami-")) {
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
  // There are sixteen lookups, four at a time. Each task writes only its own slot in `latest` and
  // `failures`, so no lock is needed until the merge below.
  common::ParallelFor(menu.size(), kImageLookupThreads, [&](size_t i) {
    bool failed = false;
    latest[i] =
        getLatestAMI(region, std::string(menu[i].owner), std::string(menu[i].namePattern), &failed);
    failures[i] = failed ? 1 : 0;
  });
  std::vector<Found> found;
  // A lookup that failed (rather than finding nothing) leaves the menu
  // incomplete: it is used for this call but neither remembered nor stored,
  // so a short outage does not hide images for a day.
  const bool complete = std::ranges::count(failures, 1) == 0;
  for (size_t i = 0; i < menu.size(); ++i) {
    // Rows with no ID, whether nothing matched or the lookup failed, are left out of the menu.
    if (!latest[i].empty()) {
      found.push_back(
          {std::string(menu[i].displayName), latest[i], std::string(menu[i].architecture)});
    }
  }
  awsLogf("GetImages found {} images for {}{}", found.size(), region,
          complete ? "" : " (some lookups failed)");

  std::vector<std::string> names;
  json mappings = json::object();
  json arch = json::object();
  {
    std::unique_lock lock(cacheMu);
    // Found images are merged into the existing maps and nothing is removed. Entries from an
    // earlier call stay even when this call is incomplete.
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
    // The name list is kept in memory only when every lookup answered.
    if (complete) {
      cache.images[region] = names;
    }
    if (!complete || fallback) {
      // Only a menu of images that were all looked up is kept for a day.
      return names;
    }
  }
  // Catalog and store writes ignore their errors, so a store failure never fails the call.
  if (db != nullptr) {
    for (const std::string& name : names) {
      (void)db->EnsureImageInCatalog("aws", name);
    }
    // This has the same shape the reader above expects: "names" as an array, and "mappings" and
    // "arch" as objects keyed by display name.
    json doc = {{"names", names}, {"mappings", mappings}, {"arch", arch}};
    (void)db->SetCache(key, Dump(doc));
  }
  return names;
}

// Falls back to "x86_64" when the region or image is not in the map, for example before GetImages
// ran for that region or when given a raw AMI ID.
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

// Example: ("Ubuntu 24.04 LTS (ARM)", "x86_64") strips the suffix and returns "Ubuntu 24.04 LTS"
// if the map of any region contains it. For "arm64" the suffix is added back. Only cached maps are
// searched, in every region, with no tool call; a miss gives "".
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
  // Both values are checked before they reach the tool's argument list.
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

// Reads memory only; it never triggers a lookup.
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

// Resolves the image in this order: a raw "ami-" ID is used as given, then the cached map, then a
// single lookup for a menu row, then a full GetImages for any other name. If nothing resolves, the
// display name itself goes to describe-images and is reported as not found.
Status AWSProvider::ValidateImage(const std::string& image, const std::string& region) {
  if (auto guard = CheckArgValues({{"image", image}, {"region", region}}); !guard) {
    return std::unexpected(guard.error());
  }
  awsLogf("ValidateImage: checking {} in {}", image, region);
  std::string ami = image;
  if (!ami.starts_with("ami-")) {
    if (auto id = lookupAMI(region, image)) {
      awsLogf("ValidateImage: resolved '{}' to {}", image, *id);
      ami = *id;
    }
    if (!ami.starts_with("ami-")) {
      // A menu image not looked up yet costs its own lookup, not the menu's.
      const auto& menu = AWSImageMenu();
      auto row = std::ranges::find(menu, image, &awsImageRow::displayName);
      std::optional<std::string> id;
      if (row != menu.end()) {
        std::string latest =
            getLatestAMI(region, std::string(row->owner), std::string(row->namePattern), nullptr);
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
  CommandResult res =
      run({"ec2", "describe-images", "--image-ids", ami, "--region", region, "--output", "json"});
  // Any tool failure is reported as the AMI not found in that region. The tool's own message goes
  // only to the log.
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
  // Only the "available" state passes. Any other state, such as "pending", fails and names the
  // state.
  if (state == "available") {
    awsLogf("ValidateImage: {} is available in {}", ami, region);
    return common::Ok();
  }
  return common::Fail("AMI '{}' is not available (state: {})", ami, state);
}

}  // namespace skerrymoor::cloud
