// aws: key pairs, security groups and instances (run, list, start, stop,
// terminate), each kept per region in the state.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "cloudsim/aws_internal.h"
#include "cloudsim/state.h"

namespace skerrymoor::cloudsim::aws {
namespace {

Json& RegionMap(Context& c, const char* member, const std::string& region) {
  Json& all = c.state[member];
  if (!all.is_object()) {
    all = Json::object();
  }
  if (!all.contains(region)) {
    all[region] = Json::array();
  }
  return all[region];
}

Json* FindGroupByName(Context& c, const std::string& region, const std::string& name) {
  for (auto& g : RegionMap(c, "securityGroups", region)) {
    if (g["GroupName"] == name) {
      return &g;
    }
  }
  return nullptr;
}

Json* FindGroupById(Context& c, const std::string& region, const std::string& id) {
  for (auto& g : RegionMap(c, "securityGroups", region)) {
    if (g["GroupId"] == id) {
      return &g;
    }
  }
  return nullptr;
}

// "ResourceType=instance,Tags=[{Key=Name,Value=x},{Key=ManagedBy,Value=y}]" or the
// JSON form [{"ResourceType":"instance","Tags":[{"Key":"Name","Value":"x"},...]}]
std::optional<Json> ParseTagList(const std::string& text) {
  Json tags = Json::object();
  if (!text.empty() && (text[0] == '[' || text[0] == '{')) {
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
      return std::nullopt;
    }
    if (doc.is_object()) {
      doc = Json::array({doc});
    }
    for (const auto& tagging : doc) {
      if (!tagging.is_object() || !tagging.contains("Tags") || !tagging["Tags"].is_array()) {
        return std::nullopt;
      }
      for (const auto& tag : tagging["Tags"]) {
        if (!tag.is_object() || !tag.contains("Key") || !tag["Key"].is_string() ||
            !tag.contains("Value") || !tag["Value"].is_string()) {
          return std::nullopt;
        }
        tags[tag["Key"].get<std::string>()] = tag["Value"];
      }
    }
    return tags;
  }
  size_t at = text.find("Tags=[");
  if (text.rfind("ResourceType=", 0) != 0 || at == std::string::npos || text.back() != ']') {
    return std::nullopt;
  }
  std::string body = text.substr(at + 6, text.size() - at - 7);
  size_t pos = 0;
  while (pos < body.size()) {
    if (body[pos] == ',') {
      ++pos;
      continue;
    }
    if (body[pos] != '{') {
      return std::nullopt;
    }
    size_t end = body.find('}', pos);
    if (end == std::string::npos) {
      return std::nullopt;
    }
    std::string item = body.substr(pos + 1, end - pos - 1);
    size_t comma = item.find(",Value=");
    if (item.rfind("Key=", 0) != 0 || comma == std::string::npos) {
      return std::nullopt;
    }
    tags[item.substr(4, comma - 4)] = item.substr(comma + 7);
    pos = end + 1;
  }
  return tags;
}

Json InstanceJson(const Json& in) {
  static const std::map<std::string, int> kCodes = {{"pending", 0},        {"running", 16},
                                                    {"shutting-down", 32}, {"terminated", 48},
                                                    {"stopping", 64},      {"stopped", 80}};
  std::string state = in["state"].get<std::string>();
  Json tags = Json::array();
  for (const auto& [k, v] : in["tags"].items()) {
    tags.push_back(Json{{"Key", k}, {"Value", v}});
  }
  Json j{
      {"AmiLaunchIndex", 0},
      {"ImageId",
       in.value("imageId",
                "ami-0" + HexId(in["region"].get<std::string>() + in.value("imageName", ""), 16))},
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
  if (state == "running") {
    j["PublicIpAddress"] = in.value("publicIp", "");
  }
  if (tags.empty()) {
    j.erase("Tags");
  }
  return j;
}

Json* FindInstance(Context& c, const std::string& region, const std::string& id) {
  for (auto& in : c.state["instances"]) {
    if (in["id"] == id && in["region"] == region) {
      return &in;
    }
  }
  return nullptr;
}

}  // namespace

Outcome DescribeKeyPairs(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) {
    return *bad;
  }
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
      return ClientError("InvalidKeyPair.NotFound", "DescribeKeyPairs",
                         "The key pair '" + name + "' does not exist");
    }
  }
  if (!p.Has("--key-names")) {
    out = keys;
  }
  return Print(p, Json{{"KeyPairs", out}});
}

Outcome AddKeyPair(Context& c, const Parsed& p, const std::string& op, bool imported) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) {
    return *bad;
  }
  std::string name = p.Get("--key-name");
  if (imported) {
    std::string material = p.Get("--public-key-material");
    if (material.rfind("fileb://", 0) == 0 || material.rfind("file://", 0) == 0) {
      std::string path = material.substr(material.find("//") + 2);
      if (!std::filesystem::exists(path)) {
        return ParamError("--public-key-material", "Unable to load paramfile " + material +
                                                       ": [Errno 2] No such file or directory: '" +
                                                       path + "'");
      }
    }
  }
  Json& keys = RegionMap(c, "keyPairs", region);
  for (const auto& k : keys) {
    if (k["KeyName"] == name) {
      return ClientError("InvalidKeyPair.Duplicate", op, "The keypair already exists");
    }
  }
  Json key{{"KeyFingerprint", HexId(region + name + "fp", 2) + ":" + HexId(region + name, 2) +
                                  ":9c:1f:0e:55:3a:" + HexId(name, 2) + ":77:10:c2:4b:d8:e1:39:0a"},
           {"KeyName", name},
           {"KeyPairId", "key-0" + HexId(region + name, 16)},
           {"KeyType", imported ? "ed25519" : "rsa"}};
  keys.push_back(key);
  if (imported) {
    return Print(p, key);
  }
  Json created = key;
  created["KeyMaterial"] = "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAsimulatedkeymaterial" +
                           HexId(name, 24) + "\n-----END RSA PRIVATE KEY-----";
  return Print(p, created);
}

Outcome DescribeSecurityGroups(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) {
    return *bad;
  }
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
      return ClientError("InvalidGroup.NotFound", "DescribeSecurityGroups",
                         "The security group '" + id + "' does not exist");
    }
    out.push_back(*g);
  }
  if (!p.Has("--group-names") && !p.Has("--group-ids")) {
    out = RegionMap(c, "securityGroups", region);
  }
  return Print(p, Json{{"SecurityGroups", out}});
}

Outcome CreateSecurityGroup(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) {
    return *bad;
  }
  std::string name = p.Get("--group-name"), description = p.Get("--description");
  if (name.empty() || description.empty()) {
    return Usage("the following arguments are required: --group-name, --description");
  }
  if (FindGroupByName(c, region, name)) {
    return ClientError("InvalidGroup.Duplicate", "CreateSecurityGroup",
                       "The security group '" + name + "' already exists for VPC 'vpc-0" +
                           HexId(region, 16) + "'");
  }
  std::string id = "sg-0" + HexId(region + name, 16);
  RegionMap(c, "securityGroups", region)
      .push_back(Json{{"Description", description},
                      {"GroupName", name},
                      {"IpPermissions", Json::array()},
                      {"OwnerId", c.state["account"]},
                      {"GroupId", id},
                      {"VpcId", "vpc-0" + HexId(region, 16)}});
  return Print(p, Json{{"GroupId", id}});
}

Outcome AuthorizeIngress(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) {
    return *bad;
  }
  std::string id = p.Get("--group-id");
  Json* g = FindGroupById(c, region, id);
  if (!g) {
    return ClientError("InvalidGroupId.NotFound", "AuthorizeSecurityGroupIngress",
                       "The security group ID '" + id + "' does not exist");
  }
  std::string protocol = p.Get("--protocol", "tcp"), port = p.Get("--port"),
              cidr = p.Get("--cidr", "0.0.0.0/0");
  for (const auto& perm : (*g)["IpPermissions"]) {
    if (perm["IpProtocol"] == protocol && perm["FromPort"] == std::stol(port) &&
        perm["IpRanges"][0]["CidrIp"] == cidr) {
      return ClientError("InvalidPermission.Duplicate", "AuthorizeSecurityGroupIngress",
                         "the specified rule \"peer: " + cidr + ", " + protocol + ", from port: " +
                             port + ", to port: " + port + ", ALLOW\" already exists");
    }
  }
  long portNumber = std::stol(port);
  (*g)["IpPermissions"].push_back(Json{{"FromPort", portNumber},
                                       {"IpProtocol", protocol},
                                       {"IpRanges", Json::array({Json{{"CidrIp", cidr}}})},
                                       {"ToPort", portNumber}});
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

// As in EC2, a group still used by an instance that is not terminated stays.
Outcome DeleteSecurityGroup(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) {
    return *bad;
  }
  std::string id = p.Get("--group-id");
  if (!FindGroupById(c, region, id)) {
    return ClientError("InvalidGroup.NotFound", "DeleteSecurityGroup",
                       "The security group '" + id + "' does not exist");
  }
  for (const auto& in : c.state["instances"]) {
    if (in["region"] != region || in["state"] == "terminated") {
      continue;
    }
    for (const auto& g : in.value("securityGroups", Json::array())) {
      if (g.value("GroupId", "") == id) {
        return ClientError("DependencyViolation", "DeleteSecurityGroup",
                           "resource " + id + " has a dependent object");
      }
    }
  }
  Json& groups = RegionMap(c, "securityGroups", region);
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i]["GroupId"] == id) {
      groups.erase(i);
      break;
    }
  }
  return Print(p, Json{{"Return", true}, {"GroupId", id}});
}

Outcome DescribeInstances(Context& c, const Parsed& p) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) {
    return *bad;
  }
  Json reservations = Json::array();
  Json& all = c.state["instances"];
  for (size_t i = 0; i < all.size();) {
    Json& in = all[i];
    if (in["region"] != region) {
      ++i;
      continue;
    }
    reservations.push_back(Json{{"Groups", Json::array()},
                                {"Instances", Json::array({InstanceJson(in)})},
                                {"OwnerId", c.state["account"]},
                                {"ReservationId", "r-0" + HexId(in["id"].get<std::string>(), 16)}});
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
  if (auto bad = CheckRegion(c, region)) {
    return *bad;
  }
  std::string imageId = p.Get("--image-id"), type = p.Get("--instance-type", "m1.small");
  if (imageId.empty()) {
    return Usage("the following arguments are required: --image-id");
  }
  if (imageId.rfind("ami-", 0) != 0) {
    return ClientError("InvalidAMIID.Malformed", "RunInstances",
                       "Invalid id: \"" + imageId + "\" (expecting \"ami-...\")");
  }
  const Json* image = nullptr;
  Json images = RegionImages(c, region);
  for (const auto& img : images) {
    if (img["ImageId"] == imageId) {
      image = &img;
    }
  }
  if (!image) {
    return ClientError("InvalidAMIID.NotFound", "RunInstances",
                       "The image id '[" + imageId + "]' does not exist");
  }
  const Json* t = FindType(c, type);
  if (!t) {
    return ClientError("InvalidParameterValue", "RunInstances",
                       "Invalid value '" + type + "' for InstanceType.");
  }
  if (TypeArch(*t) != (*image)["Architecture"].get<std::string>()) {
    return ClientError("InvalidParameterValue", "RunInstances",
                       "The architecture '" + TypeArch(*t) +
                           "' of the specified instance type does not match the "
                           "architecture '" +
                           (*image)["Architecture"].get<std::string>() +
                           "' of the specified AMI. "
                           "Specify an instance type and an AMI that have matching architectures, "
                           "and try again. You can "
                           "use 'describe-instance-types' or 'describe-images' to discover the "
                           "architecture of the "
                           "instance type or AMI.");
  }
  std::string keyName = p.Get("--key-name");
  if (!keyName.empty()) {
    bool found = false;
    for (const auto& k : RegionMap(c, "keyPairs", region)) {
      found = found || k["KeyName"] == keyName;
    }
    if (!found) {
      return ClientError("InvalidKeyPair.NotFound", "RunInstances",
                         "The key pair '" + keyName + "' does not exist");
    }
  }
  Json groups = Json::array();
  for (const auto& id : p.All("--security-group-ids")) {
    Json* g = FindGroupById(c, region, id);
    if (!g) {
      return ClientError("InvalidGroup.NotFound", "RunInstances",
                         "The security group '" + id + "' does not exist");
    }
    groups.push_back(Json{{"GroupId", id}, {"GroupName", (*g)["GroupName"]}});
  }
  Json tags = Json::object();
  for (const auto& tagList : p.All("--tag-specifications")) {
    auto parsed = ParseTagList(tagList);
    if (!parsed) {
      return ParamError("--tag-specifications",
                        "Expected: '=', received: 'EOF' for input:\n" + tagList);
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
    std::string id =
        "i-0" + HexId(region + std::to_string(serial) + c.state["account"].get<std::string>(), 16);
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
            {"privateIp", "172.31." + std::to_string(NumericId(id, 0, 63)) + "." +
                              std::to_string(NumericId(id + "h", 4, 250))},
            {"keyName", keyName},
            {"securityGroups", groups},
            {"tags", tags},
            {"userData", !userData.empty()},
            {"launched", NextTimestamp(c.document)}};
    c.state["instances"].push_back(in);
    BeginTransition(c.document, c.state["instances"].back(), Json{{"state", "running"}});
    created.push_back(InstanceJson(in));
  }
  return Print(
      p, Json{{"Groups", Json::array()},
              {"Instances", created},
              {"OwnerId", c.state["account"]},
              {"ReservationId", "r-0" + HexId(created[0]["InstanceId"].get<std::string>(), 16)}});
}

Outcome ChangeState(Context& c, const Parsed& p, const std::string& op, const std::string& member,
                    const std::string& during, const std::string& after) {
  std::string region = RegionOf(c, p);
  if (auto bad = CheckRegion(c, region)) {
    return *bad;
  }
  Json changes = Json::array();
  for (const auto& id : p.All("--instance-ids")) {
    if (!FindInstance(c, region, id)) {
      return ClientError("InvalidInstanceID.NotFound", op,
                         "The instance ID '" + id + "' does not exist");
    }
  }
  for (const auto& id : p.All("--instance-ids")) {
    Json* in = FindInstance(c, region, id);
    std::string previous = (*in)["state"].get<std::string>();
    if (op == "StartInstances" && previous != "stopped" && previous != "running") {
      return ClientError(
          "IncorrectInstanceState", op,
          "The instance '" + id + "' is not in a state from which it can be started.");
    }
    if (op == "StopInstances" && previous != "running" && previous != "stopped") {
      return ClientError(
          "IncorrectInstanceState", op,
          "The instance '" + id + "' is not in a state from which it can be stopped.");
    }
    if (previous != "terminated") {
      in->erase("pending");
      (*in)["state"] = during;
      BeginTransition(c.document, *in, Json{{"state", after}});
    }
    changes.push_back(Json{{"CurrentState", {{"Name", (*in)["state"]}}},
                           {"InstanceId", id},
                           {"PreviousState", {{"Name", previous}}}});
  }
  return Print(p, Json{{member, changes}});
}

}  // namespace skerrymoor::cloudsim::aws
