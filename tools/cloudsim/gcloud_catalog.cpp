// gcloud: what Compute Engine lists: zones, regions, machine types (some only
// in some regions) and images by project and family.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cloudsim/gcloud_internal.h"

namespace skerrymoor::cloudsim::gcloud {
namespace {

// Reports whether any catalog image belongs to the project; ImagesList uses this to skip the
// Compute check for projects that only publish images.
bool ImageProject(Context& c, const std::string& project) {
  for (const auto& i : c.state["images"]) {
    if (i["project"] == project) {
      return true;
    }
  }
  return false;
}

// Builds the Compute-style image resource from a stored catalog entry. The selfLink is built under
// the image's own project, not the caller's. The id depends on the image name alone. A missing
// status is shown as READY.
Json ImageJson(const Json& i) {
  std::string project = i["project"].get<std::string>(), name = i["name"].get<std::string>();
  return Json{{"architecture", i["architecture"]},
              {"creationTimestamp", "2024-11-15T08:00:00.000-08:00"},
              {"diskSizeGb", "10"},
              {"family", i["family"]},
              {"id", std::to_string(NumericId(name, 1000000000000000000LL, 999999999999999999LL))},
              {"kind", "compute#image"},
              {"name", name},
              {"selfLink", kApi + project + "/global/images/" + name},
              {"status", i.value("status", "READY")}};
}

}  // namespace

// Scans each region's zone list and returns the name of the first region that contains the zone.
// The empty string means the zone is unknown; MachineTypes and InstancesCreate both treat that as
// an error.
std::string RegionOfZone(Context& c, const std::string& zone) {
  for (const auto& r : c.state["regions"]) {
    for (const auto& z : r["zones"]) {
      if (z == zone) {
        return r["name"].get<std::string>();
      }
    }
  }
  return "";
}

// Only types whose name starts with a key of regionalTypes are restricted, and the first matching
// key in the object's iteration order decides. The type is allowed only where that key's list
// names the region. A type matching no key is allowed in every region. Example: with a key "c4a-"
// listing one region, "c4a-standard-4" fails elsewhere, while "n1-standard-1" always passes.
bool TypeInRegion(Context& c, const std::string& type, const std::string& region) {
  for (const auto& [prefix, regions] : c.state["regionalTypes"].items()) {
    // rfind(prefix, 0) == 0 is a starts-with test: it only looks for a match at position 0.
    if (type.rfind(prefix, 0) == 0) {
      return std::find(regions.begin(), regions.end(), region) != regions.end();
    }
  }
  return true;
}

// The returned pointer aims into c.state and is null when no type has that name; pushing to or
// erasing from machineTypes invalidates it.
const Json* FindType(Context& c, const std::string& name) {
  for (const auto& t : c.state["machineTypes"]) {
    if (t["name"] == name) {
      return &t;
    }
  }
  return nullptr;
}

// Returns the first image in catalog order that matches both project and family, or null; callers
// use that entry as the family's current image.
const Json* FindFamily(Context& c, const std::string& project, const std::string& family) {
  for (const auto& i : c.state["images"]) {
    if (i["project"] == project && i["family"] == family) {
      return &i;
    }
  }
  return nullptr;
}

Outcome ZonesList(Context& c, const Parsed& p) {
  // The Compute check runs before any record is built, so a failing project yields only its error.
  if (auto bad = CheckCompute(c, ProjectOf(c, p))) {
    return *bad;
  }
  Json records = Json::array();
  std::string project = ProjectOf(c, p);
  // Emits one record per zone across every region. Each record links to its containing region and
  // always reports UP.
  for (const auto& r : c.state["regions"]) {
    for (const auto& z : r["zones"]) {
      records.push_back(
          Json{{"description", z},
               {"kind", "compute#zone"},
               {"name", z},
               {"region", kApi + project + "/regions/" + r["name"].get<std::string>()},
               {"selfLink", kApi + project + "/zones/" + z.get<std::string>()},
               {"status", "UP"}});
    }
  }
  return Print(c, p, records, "name,region,status");
}

Outcome RegionsList(Context& c, const Parsed& p) {
  if (auto bad = CheckCompute(c, ProjectOf(c, p))) {
    return *bad;
  }
  std::string project = ProjectOf(c, p);
  Json records = Json::array();
  // Each region record carries full selfLinks for its zones, built under the caller's project.
  for (const auto& r : c.state["regions"]) {
    Json zones = Json::array();
    for (const auto& z : r["zones"]) {
      zones.push_back(kApi + project + "/zones/" + z.get<std::string>());
    }
    std::string name = r["name"].get<std::string>();
    records.push_back(Json{{"description", name},
                           {"id", std::to_string(NumericId(name, 1000, 9000))},
                           {"kind", "compute#region"},
                           {"name", name},
                           {"selfLink", kApi + project + "/regions/" + name},
                           {"status", "UP"},
                           {"zones", zones}});
  }
  return Print(c, p, records, "name,status");
}

Outcome MachineTypes(Context& c, const Parsed& p) {
  if (auto bad = CheckCompute(c, ProjectOf(c, p))) {
    return *bad;
  }
  // After the Compute check, ListingFault may end the listing with its own outcome before any zone
  // is read.
  if (auto partial = ListingFault(c, p)) {
    return *partial;
  }
  std::vector<std::string> zones;
  // The flag may repeat, and each value may hold commas, so "a,b" and "--zones a --zones b" both
  // give zones a and b. When no comma is found, comma is npos and substr runs to the end, so the
  // last piece is kept.
  for (const auto& z : p.All("--zones")) {
    size_t start = 0;
    for (;;) {
      size_t comma = z.find(',', start);
      zones.push_back(z.substr(start, comma - start));
      if (comma == std::string::npos) {
        break;
      }
      start = comma + 1;
    }
  }
  // Without --zones, every zone of every region is listed.
  if (zones.empty()) {
    for (const auto& r : c.state["regions"]) {
      for (const auto& z : r["zones"]) {
        zones.push_back(z.get<std::string>());
      }
    }
  }
  std::string project = ProjectOf(c, p);
  Json records = Json::array();
  for (const auto& zone : zones) {
    std::string region = RegionOfZone(c, zone);
    // An unknown zone ends the whole listing with PartialFailure for that zone; records built for
    // earlier zones are not passed on.
    if (region.empty()) {
      return PartialFailure(c, p, "Invalid value for field 'zone': '" + zone + "'. Unknown zone.");
    }
    for (const auto& t : c.state["machineTypes"]) {
      std::string name = t["name"].get<std::string>();
      if (!TypeInRegion(c, name, region)) {
        continue;
      }
      // Memory is converted from MB to GB by dividing by 1024, and %g drops trailing zeros.
      // Example: 1 CPU with 3840 MB gives "1 vCPU, 3.75 GB RAM"; 2 CPUs with 8192 MB give "2
      // vCPUs, 8 GB RAM". snprintf truncates to fit the 96-byte buffer.
      double gb = t["memoryMb"].get<int>() / 1024.0;
      char desc[96];
      std::snprintf(desc, sizeof desc, "%d vCPU%s, %g GB RAM", t["guestCpus"].get<int>(),
                    t["guestCpus"].get<int>() == 1 ? "" : "s", gb);
      // Records are per zone, so a type offered in several zones appears once for each, with a
      // zone-specific selfLink.
      records.push_back(
          Json{{"description", desc},
               {"guestCpus", t["guestCpus"]},
               {"id", std::to_string(NumericId(name, 100000, 900000))},
               {"imageSpaceGb", 0},
               {"isSharedCpu", t["isSharedCpu"]},
               {"kind", "compute#machineType"},
               {"maximumPersistentDisks", 128},
               {"maximumPersistentDisksSizeGb", "263168"},
               {"memoryMb", t["memoryMb"]},
               {"name", name},
               {"selfLink", kApi + project + "/zones/" + zone + "/machineTypes/" + name},
               {"zone", zone}});
    }
  }
  return Print(c, p, records, "name,zone,guestCpus,memoryMb");
}

Outcome ImagesList(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  // The Compute check on the project only applies when the project holds no catalog image, so
  // public image projects list without it.
  if (!ImageProject(c, project)) {
    if (auto bad = CheckCompute(c, project)) {
      return *bad;
    }
  }
  if (auto partial = ListingFault(c, p)) {
    return *partial;
  }
  Json records = Json::array();
  for (const auto& i : c.state["images"]) {
    if (i["project"] == project) {
      records.push_back(ImageJson(i));
    }
  }
  return Print(c, p, records, "name,family,status");
}

Outcome DescribeFamily(Context& c, const Parsed& p) {
  // positional[0] is the family name; the lookup uses the caller's resolved project.
  std::string project = ProjectOf(c, p), family = p.positional[0];
  const Json* i = FindFamily(c, project, family);
  if (!i) {
    return Error(c, "Could not fetch resource:\n - The resource 'projects/" + project +
                        "/global/images/family/" + family + "' was not found");
  }
  // The single image is passed through Print as a one-element list, so --filter and non-json
  // formats behave as in ImagesList.
  Json one = Json::array({ImageJson(*i)});
  Outcome o = Print(c, p, one, "name,family,status");
  // For json, Print's array output is replaced by the object itself; an error outcome from Print
  // is left untouched.
  if (p.Get("--format") == "json" && o.exitCode == 0) {
    o.out = PrettyJson(one[0]);
  }
  return o;
}

}  // namespace skerrymoor::cloudsim::gcloud
