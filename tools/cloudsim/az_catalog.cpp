// az: locations, VM sizes and SKUs (some not offered in some locations) and
// the image catalogue by alias or URN.
#include <string>
#include <vector>

#include "cloudsim/az_internal.h"

namespace skerrymoor::cloudsim::az {
namespace {

// ImageJson assumes the stored URN has four parts. "urnAlias" is included only when it is
// non-empty.
Json ImageJson(const Json& i) {
  auto parts = UrnParts(i["urn"].get<std::string>());
  Json j{{"architecture", i["architecture"]},
         {"offer", parts[1]},
         {"publisher", parts[0]},
         {"sku", parts[2]},
         {"urn", i["urn"]}};
  if (!i.value("urnAlias", "").empty()) {
    j["urnAlias"] = i["urnAlias"];
  }
  j["version"] = parts[3];
  return j;
}

}  // namespace

// Compares the stored name with the lowercased argument, so only locations stored in lowercase can
// match.
const Json* FindLocation(Context& c, const std::string& name) {
  for (const auto& l : c.state["locations"]) {
    if (l["name"] == Lower(name)) {
      return &l;
    }
  }
  return nullptr;
}

// The API version in the message is fixed, whatever command reported the location.
Outcome BadLocation(const std::string& name) {
  return Fail(
      1, "ERROR: (NoRegisteredProviderFound) No registered resource provider found for location '" +
             name + "' and API version '2024-07-01' for type 'virtualMachines'.");
}

// A size listed under the location in "unavailableSizes" is refused even if it is in the
// catalogue. The location key is compared exactly, so callers pass it lowercased. Otherwise the
// size must exist in "sizes", matched without regard to case.
bool SizeIn(Context& c, const std::string& size, const std::string& location) {
  auto& un = c.state["unavailableSizes"];
  if (un.contains(location)) {
    for (const auto& s : un[location]) {
      if (Lower(s.get<std::string>()) == Lower(size)) {
        return false;
      }
    }
  }
  for (const auto& s : c.state["sizes"]) {
    if (Lower(s["name"].get<std::string>()) == Lower(size)) {
      return true;
    }
  }
  return false;
}

const Json* FindSize(Context& c, const std::string& size) {
  for (const auto& s : c.state["sizes"]) {
    if (Lower(s["name"].get<std::string>()) == Lower(size)) {
      return &s;
    }
  }
  return nullptr;
}

// Splits "publisher:offer:sku:version".
std::vector<std::string> UrnParts(const std::string& urn) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = urn.find(':', start);
    parts.push_back(urn.substr(start, end - start));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return parts;
}

// The catalogue entry of an alias or URN; the version is not compared.
const Json* FindImage(Context& c, const std::string& image) {
  // The alias is compared exactly as typed. A URN is compared in lowercase on publisher, offer and
  // sku only, and both sides must have exactly four parts. So "pub:off:sku:latest" finds
  // "Pub:Off:Sku:1.0".
  auto want = UrnParts(Lower(image));
  for (const auto& i : c.state["images"]) {
    if (!i.value("urnAlias", "").empty() && i["urnAlias"] == image) {
      return &i;
    }
    auto have = UrnParts(Lower(i["urn"].get<std::string>()));
    if (want.size() == 4 && have.size() == 4 && want[0] == have[0] && want[1] == have[1] &&
        want[2] == have[2]) {
      return &i;
    }
  }
  return nullptr;
}

// Latitude and longitude become strings through std::to_string, with six decimals, for example
// "37.370000".
Outcome ListLocations(Context& c, const Parsed& p) {
  Json out = Json::array();
  for (const auto& l : c.state["locations"]) {
    out.push_back(
        Json{{"displayName", l["displayName"]},
             {"id", "/subscriptions/" + SubId(c) + "/locations/" + l["name"].get<std::string>()},
             {"metadata",
              {{"geography", l["geography"]},
               {"latitude", std::to_string(l["latitude"].get<double>())},
               {"longitude", std::to_string(l["longitude"].get<double>())},
               {"regionCategory", "Recommended"},
               {"regionType", "Physical"}}},
             {"name", l["name"]},
             {"regionalDisplayName",
              "(" + l["geography"].get<std::string>() + ") " + l["displayName"].get<std::string>()},
             {"type", "Region"}});
  }
  return Print(p, out);
}

// An empty location means no location check, and the SKUs are not filtered by location.
Outcome ListSkus(Context& c, const Parsed& p) {
  std::string location = Lower(LocationArg(p));
  if (!location.empty() && !FindLocation(c, location)) {
    return BadLocation(location);
  }
  std::string type = p.Get("--resource-type", "virtualMachines");
  Json out = Json::array();
  // Resource types other than virtualMachines give an empty list rather than an error.
  if (type != "virtualMachines") {
    return Print(p, out);
  }
  std::string sizeFilter = Lower(p.Get("--size"));
  for (const auto& s : c.state["sizes"]) {
    std::string name = s["name"].get<std::string>();
    if (!location.empty() && !SizeIn(c, name, location)) {
      continue;
    }
    // --size is a case-insensitive substring match, so "b2" matches "Standard_B2s".
    if (!sizeFilter.empty() && Lower(name).find(sizeFilter) == std::string::npos) {
      continue;
    }
    // The family is the name up to its first digit: "Standard_B2s" gives "Standard_B" and then
    // "Standard_BFamily". substr(9) drops "Standard_", which leaves "B2s".
    std::string family = name.substr(0, name.find_first_of("0123456789"));
    out.push_back(Json{
        {"capabilities",
         Json::array(
             {Json{{"name", "vCPUs"}, {"value", std::to_string(s["numberOfCores"].get<int>())}},
              Json{{"name", "MemoryGB"},
                   {"value", std::to_string(s["memoryInMB"].get<int>() / 1024.0)}}})},
        {"family", family + "Family"},
        {"locations", Json::array({location.empty() ? "eastus" : location})},
        {"name", name},
        {"resourceType", "virtualMachines"},
        {"restrictions", Json::array()},
        {"size", name.substr(9)},
        {"tier", "Standard"}});
  }
  return Print(p, out);
}

// Each value is derived from the core count. For 2 cores, maxDataDiskCount is 8 and
// resourceDiskSizeInMB is 16384. The OS disk size is fixed.
Outcome ListSizes(Context& c, const Parsed& p) {
  std::string location = Lower(LocationArg(p));
  if (location.empty()) {
    return Fail(2, "ERROR: the following arguments are required: --location/-l");
  }
  if (!FindLocation(c, location)) {
    return BadLocation(location);
  }
  Json out = Json::array();
  for (const auto& s : c.state["sizes"]) {
    std::string name = s["name"].get<std::string>();
    if (!SizeIn(c, name, location)) {
      continue;
    }
    out.push_back(Json{{"maxDataDiskCount", 4 * s["numberOfCores"].get<int>()},
                       {"memoryInMB", s["memoryInMB"]},
                       {"name", name},
                       {"numberOfCores", s["numberOfCores"]},
                       {"osDiskSizeInMB", 1047552},
                       {"resourceDiskSizeInMB", 8192 * s["numberOfCores"].get<int>()}});
  }
  return Print(p, out);
}

// Without --all, only entries with an alias are listed, and the publisher, offer and sku filters
// are ignored. With --all, those filters are case-insensitive substring matches. --architecture is
// compared exactly either way.
Outcome ImageList(Context& c, const Parsed& p) {
  std::string location = Lower(LocationArg(p));
  if (!location.empty() && !FindLocation(c, location)) {
    return BadLocation(location);
  }
  bool all = p.Has("--all");
  std::string pub = Lower(p.Get("--publisher", p.Get("-p")));
  std::string offer = Lower(p.Get("--offer", p.Get("-f")));
  std::string sku = Lower(p.Get("--sku", p.Get("-s")));
  std::string arch = p.Get("--architecture");
  Json out = Json::array();
  for (const auto& i : c.state["images"]) {
    bool popular = !i.value("urnAlias", "").empty();
    if (!all && !popular) {
      continue;
    }
    auto parts = UrnParts(Lower(i["urn"].get<std::string>()));
    if (all && ((!pub.empty() && parts[0].find(pub) == std::string::npos) ||
                (!offer.empty() && parts[1].find(offer) == std::string::npos) ||
                (!sku.empty() && parts[2].find(sku) == std::string::npos))) {
      continue;
    }
    if (!arch.empty() && i["architecture"] != arch) {
      continue;
    }
    out.push_back(ImageJson(i));
  }
  Outcome o = Print(p, out);
  // The offline-list warning is added only when Print succeeded.
  if (!all && o.exitCode == 0) {
    o.err =
        "WARNING: You are viewing an offline list of images, use --all to retrieve an up-to-date "
        "list\n";
  }
  return o;
}

Outcome ImageShow(Context& c, const Parsed& p) {
  std::string urn = p.Get("--urn");
  std::string location = Lower(LocationArg(p));
  if (urn.empty()) {
    return Fail(2, "ERROR: usage error: --urn or --publisher, --offer, --sku and --version");
  }
  if (location.empty()) {
    return Fail(2, "ERROR: the following arguments are required: --location/-l");
  }
  if (!FindLocation(c, location)) {
    return BadLocation(location);
  }
  auto parts = UrnParts(urn);
  // Only a four-part URN is looked up. Anything else reports ImageNotFound.
  const Json* i = parts.size() == 4 ? FindImage(c, urn) : nullptr;
  if (!i) {
    return Fail(1, "ERROR: (ImageNotFound) The platform image '" + urn +
                       "' is not available. Verify that all "
                       "fields in the storage profile are correct.");
  }
  // "latest" resolves to a fixed version. The id uses the URN parts as given, not lowercased, and
  // the OS is Windows only when the URN contains "windows" in any case.
  std::string version = parts[3] == "latest" ? "2024.1115.1" : parts[3];
  return Print(
      p, Json{{"architecture", (*i)["architecture"]},
              {"automaticOsUpgradeProperties", {{"automaticOsUpgradeSupported", false}}},
              {"hyperVGeneration", "V2"},
              {"id", "/Subscriptions/" + SubId(c) + "/Providers/Microsoft.Compute/Locations/" +
                         location + "/Publishers/" + parts[0] + "/ArtifactTypes/VMImage/Offers/" +
                         parts[1] + "/Skus/" + parts[2] + "/Versions/" + version},
              {"location", location},
              {"name", version},
              {"osDiskImage",
               {{"operatingSystem",
                 Lower(urn).find("windows") != std::string::npos ? "Windows" : "Linux"},
                {"sizeInGb", 30}}}});
}

}  // namespace skerrymoor::cloudsim::az
