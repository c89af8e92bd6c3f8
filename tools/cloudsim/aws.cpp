// The simulated AWS CLI v2: sign-in and configuration, EC2 (regions, instance
// types, images, key pairs, security groups, instances) and the price list,
// with "--query" (JMESPath) and "--output json|text".
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "cloudsim/jmespath.h"
#include "cloudsim/providers.h"
#include "cloudsim/state.h"

namespace skerrymoor::cloudsim {
namespace {

const std::vector<Flag> kGlobal = {{"--region", 1}, {"--output", 1}, {"--query", 1}, {"--profile", 1},
                                   {"--no-cli-pager", 0}, {"--no-paginate", 0}, {"--color", 1}};

Outcome ClientError(const std::string& code, const std::string& op, const std::string& message) {
  return Fail(254, "\nAn error occurred (" + code + ") when calling the " + op + " operation: " + message);
}

Outcome ParamError(const std::string& param, const std::string& message) {
  return Fail(252, "\nError parsing parameter '" + param + "': " + message);
}

Outcome Usage(const std::string& message) {
  return Fail(252, "\nusage: aws [options] <command> <subcommand> [<subcommand> ...] [parameters]\nTo see help "
                   "text, you can run:\n\n  aws help\n  aws <command> help\n  aws <command> <subcommand> help\n\n"
                   "aws: error: " + message);
}

Outcome Print(const Parsed& p, const Json& value) {
  Json result = value;
  if (p.Has("--query")) {
    auto q = EvaluateQuery(p.Get("--query"), value);
    if (!q) return ParamError("query", "invalid query expression: " + p.Get("--query"));
    result = *q;
  }
  std::string format = p.Get("--output", "json");
  if (format == "json") return Ok(PrettyJson(result));
  if (format == "text") return Ok(AwsText(result));
  return Usage("argument --output: Invalid choice, valid choices are:\n\njson                                     "
               "| text\ntable                                    | yaml\nyaml-stream");
}

std::string RegionOf(Context& c, const Parsed& p) { return p.Get("--region", c.state.value("configRegion", "")); }

std::optional<Outcome> CheckRegion(Context& c, const std::string& region, const std::string& service = "ec2") {
  if (region.empty()) return Fail(253, "\nYou must specify a region. You can also configure your region by "
                                       "running \"aws configure\".");
  for (const auto& r : c.state["regions"]) {
    if (r == region) return std::nullopt;
  }
  return Fail(255, "\nCould not connect to the endpoint URL: \"https://" + service + "." + region +
                       ".amazonaws.com/\"");
}

int VersionAtLeast(const std::string& version, int major, int minor) {
  int a = 0, b = 0;
  std::sscanf(version.c_str(), "%d.%d", &a, &b);
  return a > major || (a == major && b >= minor);
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// The images of a region, made from the templates: one per template and version.
Json RegionImages(Context& c, const std::string& region) {
  Json out = Json::array();
  for (const auto& r : c.state.value("regionsWithoutImages", Json::array())) {
    if (r == region) return out;
  }
  int n = 0;
  for (const auto& v : c.state["imageVersions"]) {
    ++n;
    for (const auto& t : c.state["imageTemplates"]) {
      std::string name = t["name"].get<std::string>();
      name.replace(name.find("{v}"), 3, v.get<std::string>());
      Json img{{"Architecture", t["architecture"]},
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
      if (!t.value("alias", "").empty()) img["ImageOwnerAlias"] = t["alias"];
      out.push_back(img);
    }
  }
  return out;
}

const Json* FindType(Context& c, const std::string& name) {
  for (const auto& t : c.state["instanceTypes"]) {
    if (t["name"] == name) return &t;
  }
  return nullptr;
}

Json TypeJson(const Json& t) {
  return Json{{"InstanceType", t["name"]},
              {"CurrentGeneration", true},
              {"FreeTierEligible", t["name"] == "t3.micro" || t["name"] == "t2.micro"},
              {"SupportedUsageClasses", Json::array({"on-demand", "spot"})},
              {"ProcessorInfo", {{"SupportedArchitectures", t["architectures"]}, {"SustainedClockSpeedInGhz", 2.5}}},
              {"VCpuInfo", {{"DefaultVCpus", t["vcpu"]}, {"DefaultCores", std::max(1, t["vcpu"].get<int>() / 2)},
                            {"DefaultThreadsPerCore", t["vcpu"].get<int>() > 1 ? 2 : 1}}},
              {"MemoryInfo", {{"SizeInMiB", t["mib"]}}},
              {"Hypervisor", "nitro"}};
}

std::string TypeArch(const Json& t) {
  for (const auto& a : t["architectures"]) {
    if (a == "arm64") return "arm64";
  }
  return "x86_64";
}

Outcome CallerIdentity(Context& c, const Parsed& p) {
  std::string account = c.state["account"].get<std::string>();
  return Print(p, Json{{"UserId", "AIDASIMULATEDUSER0001"}, {"Account", account},
                       {"Arn", "arn:aws:iam::" + account + ":user/sim-user"}});
}

Outcome Login(Context& c, const Parsed&) {
  if (!VersionAtLeast(c.state.value("version", "2.32.0"), 2, 32)) {
    return Usage("argument command: Invalid choice, valid choices are:\n\naccessanalyzer                           "
                 "| account\nacm                                      | acm-pca\n...");
  }
  if (c.state.value("loginFails", false)) {
    return Fail(255, "\nError when retrieving token from sso: Token has expired and refresh failed");
  }
  c.state["signedIn"] = true;
  if (c.state.value("configRegion", "").empty()) c.state["configRegion"] = "us-east-1";
  Outcome o;
  o.err = "Attempting to open the login page for `us-east-1` in your default browser.\nIf the browser does not "
          "open, open the following URL:\n\nhttps://us-east-1.signin.aws.amazon.com/v1/authorize?response_type="
          "code&client_id=arn%3Aaws%3Asignin%3A%3A%3Adevtools%2Fsame-device&state=cloudsim&redirect_uri="
          "http%3A%2F%2F127.0.0.1%3A49321%2Foauth%2Fcallback\n\n";
  o.out = "Updated profile default to use arn:aws:iam::" + c.state["account"].get<std::string>() +
          ":user/sim-user credentials.\n";
  o.holdMs = c.state.value("loginWaitMs", 0L);
  return o;
}

// The interactive "aws configure" and "aws configure sso": read the answers
// from standard input like the tool's prompts do.
Outcome Configure(Context& c, const std::vector<std::string>& prompts) {
  std::string first;
  for (size_t i = 0; i < prompts.size(); ++i) {
    std::cout << prompts[i] << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) break;
    if (i == 0) first = line;
  }
  if (first.empty()) return Fail(255, "\nThe config profile could not be configured: no answer was given.");
  c.state["signedIn"] = true;
  return Ok("\n");
}

Outcome ConfigureGet(Context& c, const Parsed& p) {
  std::string key = p.positional[0];
  std::string value = key == "region" ? c.state.value("configRegion", "") : key == "output" ? "json" : "";
  if (value.empty()) return Outcome{1, "", ""};
  return Ok(value + "\n");
}

Outcome ConfigureSet(Context& c, const Parsed& p) {
  if (p.positional[0] == "region") c.state["configRegion"] = p.positional[1];
  return Ok("");
}

Outcome DescribeRegions(Context& c, const Parsed& p) {
  Json regions = Json::array();
  for (const auto& r : c.state["regions"]) {
    regions.push_back(Json{{"Endpoint", "ec2." + r.get<std::string>() + ".amazonaws.com"}, {"RegionName", r},
                           {"OptInStatus", "opt-in-not-required"}});
  }
  return Print(p, Json{{"Regions", regions}});
}

Outcome DescribeInstanceTypes(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) return *bad;
  Json list = Json::array();
  std::vector<std::string> wanted = p.All("--instance-types");
  if (wanted.empty()) {
    for (const auto& t : c.state["instanceTypes"]) list.push_back(TypeJson(t));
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
  if (auto bad = CheckRegion(c, region)) return *bad;
  Json images = RegionImages(c, region);
  Json out = Json::array();
  std::vector<std::string> ids = p.All("--image-ids");
  for (const auto& id : ids) {
    if (id.rfind("ami-", 0) != 0) {
      return ClientError("InvalidAMIID.Malformed", "DescribeImages", "Invalid id: \"" + id + "\" (expecting \"ami-...\")");
    }
    bool found = false;
    for (const auto& img : images) found = found || img["ImageId"] == id;
    if (!found) {
      return ClientError("InvalidAMIID.NotFound", "DescribeImages", "The image id '[" + id + "]' does not exist");
    }
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
  for (const auto& f : p.All("--filters")) {
    auto parts = Split(f, ',');
    if (parts.size() < 2 || parts[0].rfind("Name=", 0) != 0 || parts[1].rfind("Values=", 0) != 0) {
      return ParamError("--filters", "Expected: '=', received: ',' for input:\n" + f);
    }
    std::vector<std::string> values{parts[1].substr(7)};
    for (size_t i = 2; i < parts.size(); ++i) values.push_back(parts[i]);
    filters.emplace_back(parts[0].substr(5), values);
  }
  std::vector<std::string> owners = p.All("--owners");
  for (const auto& img : images) {
    if (!ids.empty() && std::find(ids.begin(), ids.end(), img["ImageId"].get<std::string>()) == ids.end()) continue;
    if (!owners.empty()) {
      bool ok = false;
      for (const auto& o : owners) ok = ok || img["OwnerId"] == o || img.value("ImageOwnerAlias", "") == o;
      if (!ok) continue;
    }
    bool ok = true;
    for (const auto& [name, values] : filters) {
      std::string field = name == "name" ? "Name" : name == "state" ? "State" : name == "architecture" ? "Architecture" : "";
      if (field.empty()) continue;
      bool any = false;
      for (const auto& v : values) any = any || GlobMatch(v, img[field].get<std::string>());
      ok = ok && any;
    }
    if (ok) out.push_back(img);
  }
  return Print(p, Json{{"Images", out}});
}

Json& RegionMap(Context& c, const char* member, const std::string& region) {
  Json& all = c.state[member];
  if (!all.is_object()) all = Json::object();
  if (!all.contains(region)) all[region] = Json::array();
  return all[region];
}

Outcome DescribeKeyPairs(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) return *bad;
  Json& keys = RegionMap(c, "keyPairs", region);
  Json out = Json::array();
  for (const auto& name : p.All("--key-names")) {
    bool found = false;
    for (const auto& k : keys) {
      if (k["KeyName"] == name) {
        out.push_back(k);
        found = true;
      }
    }
    if (!found) {
      return ClientError("InvalidKeyPair.NotFound", "DescribeKeyPairs", "The key pair '" + name + "' does not exist");
    }
  }
  if (!p.Has("--key-names")) out = keys;
  return Print(p, Json{{"KeyPairs", out}});
}

Outcome AddKeyPair(Context& c, const Parsed& p, const std::string& op, bool imported) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) return *bad;
  std::string name = p.Get("--key-name");
  if (imported) {
    std::string material = p.Get("--public-key-material");
    if (material.rfind("fileb://", 0) == 0 || material.rfind("file://", 0) == 0) {
      std::string path = material.substr(material.find("//") + 2);
      if (!std::filesystem::exists(path)) {
        return ParamError("--public-key-material", "Unable to load paramfile " + material +
                                                       ": [Errno 2] No such file or directory: '" + path + "'");
      }
    }
  }
  Json& keys = RegionMap(c, "keyPairs", region);
  for (const auto& k : keys) {
    if (k["KeyName"] == name) {
      return ClientError("InvalidKeyPair.Duplicate", op, "The keypair already exists");
    }
  }
  Json key{{"KeyFingerprint", HexId(region + name + "fp", 2) + ":" + HexId(region + name, 2) + ":9c:1f:0e:55:3a:" +
                                  HexId(name, 2) + ":77:10:c2:4b:d8:e1:39:0a"},
           {"KeyName", name},
           {"KeyPairId", "key-0" + HexId(region + name, 16)},
           {"KeyType", imported ? "ed25519" : "rsa"}};
  keys.push_back(key);
  if (imported) return Print(p, key);
  Json created = key;
  created["KeyMaterial"] = "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAsimulatedkeymaterial" + HexId(name, 24) +
                           "\n-----END RSA PRIVATE KEY-----";
  return Print(p, created);
}

Json* FindGroupByName(Context& c, const std::string& region, const std::string& name) {
  for (auto& g : RegionMap(c, "securityGroups", region)) {
    if (g["GroupName"] == name) return &g;
  }
  return nullptr;
}

Json* FindGroupById(Context& c, const std::string& region, const std::string& id) {
  for (auto& g : RegionMap(c, "securityGroups", region)) {
    if (g["GroupId"] == id) return &g;
  }
  return nullptr;
}

Outcome DescribeSecurityGroups(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) return *bad;
  Json out = Json::array();
  for (const auto& name : p.All("--group-names")) {
    Json* g = FindGroupByName(c, region, name);
    if (!g) {
      return ClientError("InvalidGroup.NotFound", "DescribeSecurityGroups",
                         "The security group '" + name + "' does not exist in default VPC 'vpc-0" +
                             HexId(region, 16) + "'");
    }
    out.push_back(*g);
  }
  for (const auto& id : p.All("--group-ids")) {
    Json* g = FindGroupById(c, region, id);
    if (!g) {
      return ClientError("InvalidGroup.NotFound", "DescribeSecurityGroups", "The security group '" + id + "' does not exist");
    }
    out.push_back(*g);
  }
  if (!p.Has("--group-names") && !p.Has("--group-ids")) out = RegionMap(c, "securityGroups", region);
  return Print(p, Json{{"SecurityGroups", out}});
}

Outcome CreateSecurityGroup(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) return *bad;
  std::string name = p.Get("--group-name"), description = p.Get("--description");
  if (name.empty() || description.empty()) {
    return Usage("the following arguments are required: --group-name, --description");
  }
  if (FindGroupByName(c, region, name)) {
    return ClientError("InvalidGroup.Duplicate", "CreateSecurityGroup",
                       "The security group '" + name + "' already exists for VPC 'vpc-0" + HexId(region, 16) + "'");
  }
  std::string id = "sg-0" + HexId(region + name, 16);
  RegionMap(c, "securityGroups", region)
      .push_back(Json{{"Description", description}, {"GroupName", name}, {"IpPermissions", Json::array()},
                      {"OwnerId", c.state["account"]}, {"GroupId", id}, {"VpcId", "vpc-0" + HexId(region, 16)}});
  return Print(p, Json{{"GroupId", id}});
}

Outcome AuthorizeIngress(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) return *bad;
  std::string id = p.Get("--group-id");
  Json* g = FindGroupById(c, region, id);
  if (!g) {
    return ClientError("InvalidGroupId.NotFound", "AuthorizeSecurityGroupIngress",
                       "The security group ID '" + id + "' does not exist");
  }
  std::string protocol = p.Get("--protocol", "tcp"), port = p.Get("--port"), cidr = p.Get("--cidr", "0.0.0.0/0");
  for (const auto& perm : (*g)["IpPermissions"]) {
    if (perm["IpProtocol"] == protocol && perm["FromPort"] == std::stol(port) &&
        perm["IpRanges"][0]["CidrIp"] == cidr) {
      return ClientError("InvalidPermission.Duplicate", "AuthorizeSecurityGroupIngress",
                         "the specified rule \"peer: " + cidr + ", " + protocol + ", from port: " + port +
                             ", to port: " + port + ", ALLOW\" already exists");
    }
  }
  long portNumber = std::stol(port);
  (*g)["IpPermissions"].push_back(Json{{"FromPort", portNumber}, {"IpProtocol", protocol},
                                       {"IpRanges", Json::array({Json{{"CidrIp", cidr}}})}, {"ToPort", portNumber}});
  Json rule = Json::object();
  rule["SecurityGroupRuleId"] = "sgr-0" + HexId(id + port + cidr, 16);
  rule["GroupId"] = id;
  rule["IsEgress"] = false;
  rule["IpProtocol"] = protocol;
  rule["FromPort"] = portNumber;
  rule["ToPort"] = portNumber;
  rule["CidrIpv4"] = cidr;
  Json out = Json::object();
  out["Return"] = true;
  out["SecurityGroupRules"] = Json::array({rule});
  return Print(p, out);
}

// "ResourceType=instance,Tags=[{Key=Name,Value=x},{Key=ManagedBy,Value=y}]" or the
// JSON form [{"ResourceType":"instance","Tags":[{"Key":"Name","Value":"x"},...]}]
std::optional<Json> ParseTagList(const std::string& text) {
  Json tags = Json::object();
  if (!text.empty() && (text[0] == '[' || text[0] == '{')) {
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    if (doc.is_object()) doc = Json::array({doc});
    for (const auto& tagging : doc) {
      if (!tagging.is_object() || !tagging.contains("Tags") || !tagging["Tags"].is_array()) return std::nullopt;
      for (const auto& tag : tagging["Tags"]) {
        if (!tag.is_object() || !tag.contains("Key") || !tag["Key"].is_string() || !tag.contains("Value") ||
            !tag["Value"].is_string()) {
          return std::nullopt;
        }
        tags[tag["Key"].get<std::string>()] = tag["Value"];
      }
    }
    return tags;
  }
  size_t at = text.find("Tags=[");
  if (text.rfind("ResourceType=", 0) != 0 || at == std::string::npos || text.back() != ']') return std::nullopt;
  std::string body = text.substr(at + 6, text.size() - at - 7);
  size_t pos = 0;
  while (pos < body.size()) {
    if (body[pos] == ',') {
      ++pos;
      continue;
    }
    if (body[pos] != '{') return std::nullopt;
    size_t end = body.find('}', pos);
    if (end == std::string::npos) return std::nullopt;
    std::string item = body.substr(pos + 1, end - pos - 1);
    size_t comma = item.find(",Value=");
    if (item.rfind("Key=", 0) != 0 || comma == std::string::npos) return std::nullopt;
    tags[item.substr(4, comma - 4)] = item.substr(comma + 7);
    pos = end + 1;
  }
  return tags;
}

Json InstanceJson(const Json& in) {
  static const std::map<std::string, int> kCodes = {{"pending", 0}, {"running", 16}, {"shutting-down", 32},
                                                    {"terminated", 48}, {"stopping", 64}, {"stopped", 80}};
  std::string state = in["state"].get<std::string>();
  Json tags = Json::array();
  for (const auto& [k, v] : in["tags"].items()) tags.push_back(Json{{"Key", k}, {"Value", v}});
  Json j{{"AmiLaunchIndex", 0},
         {"ImageId", in.value("imageId", "ami-0" + HexId(in["region"].get<std::string>() + in.value("imageName", ""), 16))},
         {"InstanceId", in["id"]},
         {"InstanceType", in["type"]},
         {"KeyName", in.value("keyName", "")},
         {"LaunchTime", in.value("launched", "2026-11-28T10:00:00+00:00")},
         {"Placement", {{"AvailabilityZone", in["zone"]}, {"Tenancy", "default"}}},
         {"PrivateIpAddress", in.value("privateIp", "172.31.0.10")},
         {"State", {{"Code", kCodes.count(state) ? kCodes.at(state) : 0}, {"Name", state}}},
         {"Architecture", in.value("architecture", "x86_64")},
         {"SecurityGroups", in.value("securityGroups", Json::array())},
         {"Tags", tags}};
  if (state == "running") j["PublicIpAddress"] = in.value("publicIp", "");
  if (tags.empty()) j.erase("Tags");
  return j;
}

Json* FindInstance(Context& c, const std::string& region, const std::string& id) {
  for (auto& in : c.state["instances"]) {
    if (in["id"] == id && in["region"] == region) return &in;
  }
  return nullptr;
}

Outcome DescribeInstances(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) return *bad;
  Json reservations = Json::array();
  Json& all = c.state["instances"];
  for (size_t i = 0; i < all.size();) {
    Json& in = all[i];
    if (in["region"] != region) {
      ++i;
      continue;
    }
    reservations.push_back(Json{{"Groups", Json::array()}, {"Instances", Json::array({InstanceJson(in)})},
                                {"OwnerId", c.state["account"]}, {"ReservationId", "r-0" + HexId(in["id"].get<std::string>(), 16)}});
    // A terminated instance stays visible for one listing, as in EC2 (for about an hour there).
    if (in["state"] == "terminated" && !in.contains("pending")) {
      all.erase(i);
      continue;
    }
    Settle(in);
    ++i;
  }
  return Print(p, Json{{"Reservations", reservations}});
}

Outcome RunInstances(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) return *bad;
  std::string imageId = p.Get("--image-id"), type = p.Get("--instance-type", "m1.small");
  if (imageId.empty()) return Usage("the following arguments are required: --image-id");
  if (imageId.rfind("ami-", 0) != 0) {
    return ClientError("InvalidAMIID.Malformed", "RunInstances", "Invalid id: \"" + imageId + "\" (expecting \"ami-...\")");
  }
  const Json* image = nullptr;
  Json images = RegionImages(c, region);
  for (const auto& img : images) {
    if (img["ImageId"] == imageId) image = &img;
  }
  if (!image) return ClientError("InvalidAMIID.NotFound", "RunInstances", "The image id '[" + imageId + "]' does not exist");
  const Json* t = FindType(c, type);
  if (!t) return ClientError("InvalidParameterValue", "RunInstances", "Invalid value '" + type + "' for InstanceType.");
  if (TypeArch(*t) != (*image)["Architecture"].get<std::string>()) {
    return ClientError("InvalidParameterValue", "RunInstances",
                       "The architecture '" + TypeArch(*t) + "' of the specified instance type does not match the "
                       "architecture '" + (*image)["Architecture"].get<std::string>() + "' of the specified AMI. "
                       "Specify an instance type and an AMI that have matching architectures, and try again. You can "
                       "use 'describe-instance-types' or 'describe-images' to discover the architecture of the "
                       "instance type or AMI.");
  }
  std::string keyName = p.Get("--key-name");
  if (!keyName.empty()) {
    bool found = false;
    for (const auto& k : RegionMap(c, "keyPairs", region)) found = found || k["KeyName"] == keyName;
    if (!found) return ClientError("InvalidKeyPair.NotFound", "RunInstances", "The key pair '" + keyName + "' does not exist");
  }
  Json groups = Json::array();
  for (const auto& id : p.All("--security-group-ids")) {
    Json* g = FindGroupById(c, region, id);
    if (!g) return ClientError("InvalidGroup.NotFound", "RunInstances", "The security group '" + id + "' does not exist");
    groups.push_back(Json{{"GroupId", id}, {"GroupName", (*g)["GroupName"]}});
  }
  Json tags = Json::object();
  for (const auto& tagList : p.All("--tag-specifications")) {
    auto parsed = ParseTagList(tagList);
    if (!parsed) {
      return ParamError("--tag-specifications", "Expected: '=', received: 'EOF' for input:\n" + tagList);
    }
    DeepMerge(tags, *parsed);
  }
  std::string userData = p.Get("--user-data");
  if (userData.rfind("file://", 0) == 0 || userData.rfind("fileb://", 0) == 0) {
    std::string path = userData.substr(userData.find("//") + 2);
    if (!std::filesystem::exists(path)) {
      return ParamError("--user-data", "Unable to load paramfile " + userData +
                                           ": [Errno 2] No such file or directory: '" + path + "'");
    }
  }
  long count = std::stol(p.Get("--count", "1"));
  Json created = Json::array();
  for (long n = 0; n < count; ++n) {
    long serial = c.state.value("nextInstance", 1L);
    c.state["nextInstance"] = serial + 1;
    std::string id = "i-0" + HexId(region + std::to_string(serial) + c.state["account"].get<std::string>(), 16);
    std::string zone = region + (region == "us-east-1" ? "b" : "a");
    Json in{{"id", id},
            {"region", region},
            {"zone", zone},
            {"type", type},
            {"state", "pending"},
            {"imageId", imageId},
            {"imageName", (*image)["Name"]},
            {"architecture", (*image)["Architecture"]},
            {"publicIp", FakeIPv4("aws" + id)},
            {"privateIp", "172.31." + std::to_string(NumericId(id, 0, 63)) + "." + std::to_string(NumericId(id + "h", 4, 250))},
            {"keyName", keyName},
            {"securityGroups", groups},
            {"tags", tags},
            {"userData", !userData.empty()},
            {"launched", NextTimestamp(c.document)}};
    c.state["instances"].push_back(in);
    BeginTransition(c.document, c.state["instances"].back(), Json{{"state", "running"}});
    created.push_back(InstanceJson(in));
  }
  return Print(p, Json{{"Groups", Json::array()}, {"Instances", created}, {"OwnerId", c.state["account"]},
                       {"ReservationId", "r-0" + HexId(created[0]["InstanceId"].get<std::string>(), 16)}});
}

Outcome ChangeState(Context& c, const Parsed& p, const std::string& op, const std::string& member,
                    const std::string& during, const std::string& after) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) return *bad;
  Json changes = Json::array();
  for (const auto& id : p.All("--instance-ids")) {
    if (!FindInstance(c, region, id)) {
      return ClientError("InvalidInstanceID.NotFound", op, "The instance ID '" + id + "' does not exist");
    }
  }
  for (const auto& id : p.All("--instance-ids")) {
    Json* in = FindInstance(c, region, id);
    std::string previous = (*in)["state"].get<std::string>();
    if (op == "StartInstances" && previous != "stopped" && previous != "running") {
      return ClientError("IncorrectInstanceState", op, "The instance '" + id + "' is not in a state from which it can be started.");
    }
    if (op == "StopInstances" && previous != "running" && previous != "stopped") {
      return ClientError("IncorrectInstanceState", op, "The instance '" + id + "' is not in a state from which it can be stopped.");
    }
    if (previous != "terminated") {
      in->erase("pending");
      (*in)["state"] = during;
      BeginTransition(c.document, *in, Json{{"state", after}});
    }
    changes.push_back(Json{{"CurrentState", {{"Name", (*in)["state"]}}}, {"InstanceId", id},
                           {"PreviousState", {{"Name", previous}}}});
  }
  return Print(p, Json{{member, changes}});
}

// The pricing service names regions by location.
const std::map<std::string, std::string>& PricingLocations() {
  static const std::map<std::string, std::string> kLocations = {
      {"US East (N. Virginia)", "us-east-1"}, {"US East (Ohio)", "us-east-2"}, {"US West (N. California)", "us-west-1"},
      {"US West (Oregon)", "us-west-2"}, {"Canada (Central)", "ca-central-1"}, {"South America (Sao Paulo)", "sa-east-1"},
      {"EU (Ireland)", "eu-west-1"}, {"EU (London)", "eu-west-2"}, {"EU (Frankfurt)", "eu-central-1"},
      {"EU (Stockholm)", "eu-north-1"}, {"Asia Pacific (Singapore)", "ap-southeast-1"},
      {"Asia Pacific (Sydney)", "ap-southeast-2"}, {"Asia Pacific (Tokyo)", "ap-northeast-1"},
      {"Asia Pacific (Mumbai)", "ap-south-1"},
  };
  return kLocations;
}

Outcome GetProducts(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (region != "us-east-1" && region != "eu-central-1" && region != "ap-south-1") {
    return Fail(255, "\nCould not connect to the endpoint URL: \"https://api.pricing." + region + ".amazonaws.com/\"");
  }
  if (p.Get("--service-code") != "AmazonEC2") {
    return ClientError("InvalidParameterException", "GetProducts", "Input parameters are invalid.");
  }
  std::map<std::string, std::string> match;
  for (const auto& f : p.All("--filters")) {
    // "Type=TERM_MATCH,Field=location,Value=EU (Ireland)"
    size_t field = f.find("Field="), value = f.find(",Value=");
    if (f.rfind("Type=TERM_MATCH,", 0) != 0 || field == std::string::npos || value == std::string::npos) {
      return ParamError("--filters", "Expected: '=', received: ',' for input:\n" + f);
    }
    match[f.substr(field + 6, value - field - 6)] = f.substr(value + 7);
  }
  Json list = Json::array();
  auto loc = PricingLocations().find(match["location"]);
  if (loc != PricingLocations().end() && match["operatingSystem"] == "Linux") {
    double multiplier = 1.0;
    for (const auto& [prefix, m] : c.state["priceMultipliers"].items()) {
      if (loc->second.rfind(prefix, 0) == 0) multiplier = m.get<double>();
    }
    for (const auto& t : c.state["instanceTypes"]) {
      std::string name = t["name"].get<std::string>(), sku = "SIM" + HexId(loc->second + name, 13);
      char usd[32];
      std::snprintf(usd, sizeof usd, "%.10f", t["price"].get<double>() * multiplier);
      Json doc{{"product",
                {{"productFamily", "Compute Instance"},
                 {"attributes", {{"instanceType", name}, {"location", match["location"]},
                                 {"operatingSystem", "Linux"}, {"tenancy", "Shared"}, {"capacitystatus", "Used"},
                                 {"preInstalledSw", "NA"}, {"regionCode", loc->second},
                                 {"vcpu", std::to_string(t["vcpu"].get<int>())}}},
                 {"sku", sku}}},
               {"serviceCode", "AmazonEC2"},
               {"terms",
                {{"OnDemand",
                  {{sku + ".JRTCKXETXF",
                    {{"priceDimensions",
                      {{sku + ".JRTCKXETXF.6YS6EN2CT7",
                        {{"unit", "Hrs"}, {"endRange", "Inf"},
                         {"description", "$" + std::string(usd) + " per On Demand Linux " + name + " Instance Hour"},
                         {"pricePerUnit", {{"USD", usd}}}}}}},
                     {"sku", sku}, {"effectiveDate", "2024-12-01T00:00:00Z"}, {"offerTermCode", "JRTCKXETXF"}}}}}}},
               {"version", "20241205230133"},
               {"publicationDate", "2024-12-05T23:01:33Z"}};
      list.push_back(doc.dump());
    }
  }
  return Print(p, Json{{"FormatVersion", "aws_v1"}, {"PriceList", list}});
}

std::vector<Command> Commands() {
  auto change = [](std::string op, std::string member, std::string during, std::string after) {
    return [=](Context& c, const Parsed& p) { return ChangeState(c, p, op, member, during, after); };
  };
  const Flag ids{"--instance-ids", kMany}, dry{"--dry-run", 0};
  return {
      {"--version", {}, 0, 0, [](Context& c, const Parsed&) {
         return Ok("aws-cli/" + c.state.value("version", std::string("2.32.0")) +
                   " Python/3.12.6 Linux/6.1.0 exe/x86_64.debian.12\n");
       }},
      {"sts get-caller-identity", {}, 0, 0, CallerIdentity},
      {"login", {{"--remote", 0}}, 0, 0, Login},
      {"configure", {}, 0, 0, [](Context& c, const Parsed&) {
         return Configure(c, {"AWS Access Key ID [None]: ", "AWS Secret Access Key [None]: ",
                              "Default region name [None]: ", "Default output format [None]: "});
       }},
      {"configure sso", {}, 0, 0, [](Context& c, const Parsed&) {
         return Configure(c, {"SSO session name (Recommended): ", "SSO start URL [None]: ", "SSO region [None]: "});
       }},
      {"configure get", {}, 1, 1, ConfigureGet},
      {"configure set", {}, 2, 2, ConfigureSet},
      {"ec2 describe-regions", {{"--all-regions", 0}, {"--region-names", kMany}}, 0, 0, DescribeRegions},
      {"ec2 describe-instance-types", {{"--instance-types", kMany}, {"--filters", kMany}}, 0, 0, DescribeInstanceTypes},
      {"ec2 describe-images", {{"--owners", kMany}, {"--filters", kMany}, {"--image-ids", kMany}}, 0, 0, DescribeImages},
      {"ec2 describe-key-pairs", {{"--key-names", kMany}}, 0, 0, DescribeKeyPairs},
      {"ec2 import-key-pair", {{"--key-name", 1}, {"--public-key-material", 1}}, 0, 0,
       [](Context& c, const Parsed& p) { return AddKeyPair(c, p, "ImportKeyPair", true); }},
      {"ec2 create-key-pair", {{"--key-name", 1}, {"--key-type", 1}}, 0, 0,
       [](Context& c, const Parsed& p) { return AddKeyPair(c, p, "CreateKeyPair", false); }},
      {"ec2 describe-security-groups", {{"--group-names", kMany}, {"--group-ids", kMany}, {"--filters", kMany}}, 0, 0,
       DescribeSecurityGroups},
      {"ec2 create-security-group", {{"--group-name", 1}, {"--description", 1}, {"--vpc-id", 1}}, 0, 0,
       CreateSecurityGroup},
      {"ec2 authorize-security-group-ingress",
       {{"--group-id", 1}, {"--protocol", 1}, {"--port", 1}, {"--cidr", 1}}, 0, 0, AuthorizeIngress},
      {"ec2 describe-instances", {ids, {"--filters", kMany}}, 0, 0, DescribeInstances},
      {"ec2 run-instances",
       {{"--image-id", 1}, {"--instance-type", 1}, {"--key-name", 1}, {"--security-group-ids", kMany},
        {"--count", 1}, {"--tag-specifications", kMany}, {"--user-data", 1}, dry},
       0, 0, RunInstances},
      {"ec2 terminate-instances", {ids, dry}, 0, 0,
       change("TerminateInstances", "TerminatingInstances", "shutting-down", "terminated")},
      {"ec2 start-instances", {ids, dry}, 0, 0, change("StartInstances", "StartingInstances", "pending", "running")},
      {"ec2 stop-instances", {ids, dry, {"--force", 0}}, 0, 0,
       change("StopInstances", "StoppingInstances", "stopping", "stopped")},
      {"pricing get-products", {{"--service-code", 1}, {"--filters", kMany}, {"--max-results", 1}}, 0, 0, GetProducts},
  };
}

}  // namespace

Outcome RunAws(Context& ctx) {
  static const std::vector<Command> commands = Commands();
  auto m = MatchCommand(commands, kGlobal, ctx.args);
  if (!m) return Unknown(ctx.tool, ctx.args);
  const std::string& path = m->command->path;
  bool local = path == "--version" || path == "login" || path.rfind("configure", 0) == 0;
  if (!local && !ctx.state.value("signedIn", false)) {
    return Fail(253, "\nUnable to locate credentials. You can configure credentials by running \"aws configure\".");
  }
  return m->command->handler(ctx, m->parsed);
}

}  // namespace skerrymoor::cloudsim
