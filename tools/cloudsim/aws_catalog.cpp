// aws: what EC2 and the pricing service list: regions, instance types, the
// images of a region (made from the state's templates) and the price list.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cloudsim/aws_internal.h"

namespace skerrymoor::cloudsim::aws {
namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end - start));
    if (end == std::string::npos) {
      return out;
    }
    start = end + 1;
  }
}

Json TypeJson(const Json& t) {
  return Json{{"InstanceType", t["name"]},
              {"CurrentGeneration", true},
              {"FreeTierEligible", t["name"] == "t3.micro" || t["name"] == "t2.micro"},
              {"SupportedUsageClasses", Json::array({"on-demand", "spot"})},
              {"ProcessorInfo",
               {{"SupportedArchitectures", t["architectures"]}, {"SustainedClockSpeedInGhz", 2.5}}},
              {"VCpuInfo",
               {{"DefaultVCpus", t["vcpu"]},
                {"DefaultCores", std::max(1, t["vcpu"].get<int>() / 2)},
                {"DefaultThreadsPerCore", t["vcpu"].get<int>() > 1 ? 2 : 1}}},
              {"MemoryInfo", {{"SizeInMiB", t["mib"]}}},
              {"Hypervisor", "nitro"}};
}

// The pricing service names regions by location.
const std::map<std::string, std::string>& PricingLocations() {
  static const std::map<std::string, std::string> kLocations = {
      {"US East (N. Virginia)", "us-east-1"},
      {"US East (Ohio)", "us-east-2"},
      {"US West (N. California)", "us-west-1"},
      {"US West (Oregon)", "us-west-2"},
      {"Canada (Central)", "ca-central-1"},
      {"South America (Sao Paulo)", "sa-east-1"},
      {"EU (Ireland)", "eu-west-1"},
      {"EU (London)", "eu-west-2"},
      {"EU (Frankfurt)", "eu-central-1"},
      {"EU (Stockholm)", "eu-north-1"},
      {"Asia Pacific (Singapore)", "ap-southeast-1"},
      {"Asia Pacific (Sydney)", "ap-southeast-2"},
      {"Asia Pacific (Tokyo)", "ap-northeast-1"},
      {"Asia Pacific (Mumbai)", "ap-south-1"},
  };
  return kLocations;
}

}  // namespace

// The images of a region, made from the templates: one per template and version.
Json RegionImages(Context& c, const std::string& region) {
  Json out = Json::array();
  for (const auto& r : c.state.value("regionsWithoutImages", Json::array())) {
    if (r == region) {
      return out;
    }
  }
  int n = 0;
  for (const auto& v : c.state["imageVersions"]) {
    ++n;
    for (const auto& t : c.state["imageTemplates"]) {
      std::string name = t["name"].get<std::string>();
      name.replace(name.find("{v}"), 3, v.get<std::string>());
      Json img{
          {"Architecture", t["architecture"]},
          {"CreationDate", "2024-" + std::string(n == 1 ? "10-01" : "11-15") + "T06:14:00.000Z"},
          {"ImageId", "ami-0" + HexId(region + name, 16)},
          {"ImageLocation", t["owner"].get<std::string>() + "/" + name},
          {"ImageType", "machine"},
          {"Public", true},
          {"OwnerId", t["owner"]},
          {"PlatformDetails", "Linux/UNIX"},
          {"State", "available"},
          {"Name", name},
          {"RootDeviceType", "ebs"},
          {"VirtualizationType", "hvm"}};
      if (!t.value("alias", "").empty()) {
        img["ImageOwnerAlias"] = t["alias"];
      }
      out.push_back(img);
    }
  }
  return out;
}

const Json* FindType(Context& c, const std::string& name) {
  for (const auto& t : c.state["instanceTypes"]) {
    if (t["name"] == name) {
      return &t;
    }
  }
  return nullptr;
}

std::string TypeArch(const Json& t) {
  for (const auto& a : t["architectures"]) {
    if (a == "arm64") {
      return "arm64";
    }
  }
  return "x86_64";
}

Outcome DescribeRegions(Context& c, const Parsed& p) {
  Json regions = Json::array();
  for (const auto& r : c.state["regions"]) {
    regions.push_back(Json{{"Endpoint", "ec2." + r.get<std::string>() + ".amazonaws.com"},
                           {"RegionName", r},
                           {"OptInStatus", "opt-in-not-required"}});
  }
  return Print(p, Json{{"Regions", regions}});
}

Outcome DescribeInstanceTypes(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) {
    return *bad;
  }
  Json list = Json::array();
  std::vector<std::string> wanted = p.All("--instance-types");
  if (wanted.empty()) {
    for (const auto& t : c.state["instanceTypes"]) {
      list.push_back(TypeJson(t));
    }
  } else {
    std::string missing;
    for (const auto& w : wanted) {
      const Json* t = FindType(c, w);
      if (t) {
        list.push_back(TypeJson(*t));
      } else {
        missing += (missing.empty() ? "" : ", ") + w;
      }
    }
    if (!missing.empty()) {
      return ClientError("InvalidInstanceType", "DescribeInstanceTypes",
                         "The following supplied instance types do not exist: [" + missing + "]");
    }
  }
  return Print(p, Json{{"InstanceTypes", list}});
}

Outcome DescribeImages(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) {
    return *bad;
  }
  Json images = RegionImages(c, region);
  Json out = Json::array();
  std::vector<std::string> ids = p.All("--image-ids");
  for (const auto& id : ids) {
    if (id.rfind("ami-", 0) != 0) {
      return ClientError("InvalidAMIID.Malformed", "DescribeImages",
                         "Invalid id: \"" + id + "\" (expecting \"ami-...\")");
    }
    bool found = false;
    for (const auto& img : images) {
      found = found || img["ImageId"] == id;
    }
    if (!found) {
      return ClientError("InvalidAMIID.NotFound", "DescribeImages",
                         "The image id '[" + id + "]' does not exist");
    }
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
  for (const auto& f : p.All("--filters")) {
    auto parts = Split(f, ',');
    if (parts.size() < 2 || parts[0].rfind("Name=", 0) != 0 || parts[1].rfind("Values=", 0) != 0) {
      return ParamError("--filters", "Expected: '=', received: ',' for input:\n" + f);
    }
    std::vector<std::string> values{parts[1].substr(7)};
    for (size_t i = 2; i < parts.size(); ++i) {
      values.push_back(parts[i]);
    }
    filters.emplace_back(parts[0].substr(5), values);
  }
  std::vector<std::string> owners = p.All("--owners");
  for (const auto& img : images) {
    if (!ids.empty() &&
        std::find(ids.begin(), ids.end(), img["ImageId"].get<std::string>()) == ids.end()) {
      continue;
    }
    if (!owners.empty()) {
      bool ok = false;
      for (const auto& o : owners) {
        ok = ok || img["OwnerId"] == o || img.value("ImageOwnerAlias", "") == o;
      }
      if (!ok) {
        continue;
      }
    }
    bool ok = true;
    for (const auto& [name, values] : filters) {
      std::string field = name == "name"           ? "Name"
                          : name == "state"        ? "State"
                          : name == "architecture" ? "Architecture"
                                                   : "";
      if (field.empty()) {
        continue;
      }
      bool any = false;
      for (const auto& v : values) {
        any = any || GlobMatch(v, img[field].get<std::string>());
      }
      ok = ok && any;
    }
    if (ok) {
      out.push_back(img);
    }
  }
  return Print(p, Json{{"Images", out}});
}

Outcome GetProducts(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (region != "us-east-1" && region != "eu-central-1" && region != "ap-south-1") {
    return Fail(255, "\nCould not connect to the endpoint URL: \"https://api.pricing." + region +
                         ".amazonaws.com/\"");
  }
  if (p.Get("--service-code") != "AmazonEC2") {
    return ClientError("InvalidParameterException", "GetProducts", "Input parameters are invalid.");
  }
  std::map<std::string, std::string> match;
  for (const auto& f : p.All("--filters")) {
    // "Type=TERM_MATCH,Field=location,Value=EU (Ireland)"
    size_t field = f.find("Field="), value = f.find(",Value=");
    if (f.rfind("Type=TERM_MATCH,", 0) != 0 || field == std::string::npos ||
        value == std::string::npos) {
      return ParamError("--filters", "Expected: '=', received: ',' for input:\n" + f);
    }
    match[f.substr(field + 6, value - field - 6)] = f.substr(value + 7);
  }
  Json list = Json::array();
  auto loc = PricingLocations().find(match["location"]);
  if (loc != PricingLocations().end() && match["operatingSystem"] == "Linux") {
    double multiplier = 1.0;
    for (const auto& [prefix, m] : c.state["priceMultipliers"].items()) {
      if (loc->second.rfind(prefix, 0) == 0) {
        multiplier = m.get<double>();
      }
    }
    for (const auto& t : c.state["instanceTypes"]) {
      std::string name = t["name"].get<std::string>(), sku = "SIM" + HexId(loc->second + name, 13);
      char usd[32];
      std::snprintf(usd, sizeof usd, "%.10f", t["price"].get<double>() * multiplier);
      Json doc{{"product",
                {{"productFamily", "Compute Instance"},
                 {"attributes",
                  {{"instanceType", name},
                   {"location", match["location"]},
                   {"operatingSystem", "Linux"},
                   {"tenancy", "Shared"},
                   {"capacitystatus", "Used"},
                   {"preInstalledSw", "NA"},
                   {"regionCode", loc->second},
                   {"vcpu", std::to_string(t["vcpu"].get<int>())}}},
                 {"sku", sku}}},
               {"serviceCode", "AmazonEC2"},
               {"terms",
                {{"OnDemand",
                  {{sku + ".JRTCKXETXF",
                    {{"priceDimensions",
                      {{sku + ".JRTCKXETXF.6YS6EN2CT7",
                        {{"unit", "Hrs"},
                         {"endRange", "Inf"},
                         {"description", "$" + std::string(usd) + " per On Demand Linux " + name +
                                             " Instance Hour"},
                         {"pricePerUnit", {{"USD", usd}}}}}}},
                     {"sku", sku},
                     {"effectiveDate", "2024-12-01T00:00:00Z"},
                     {"offerTermCode", "JRTCKXETXF"}}}}}}},
               {"version", "20241205230133"},
               {"publicationDate", "2024-12-05T23:01:33Z"}};
      list.push_back(doc.dump());
    }
  }
  return Print(p, Json{{"FormatVersion", "aws_v1"}, {"PriceList", list}});
}

}  // namespace skerrymoor::cloudsim::aws
