// The simulated Azure CLI: account, locations, sizes, images, resource groups
// and virtual machines, with "--query" (JMESPath) and "-o json|tsv|none".
#include <algorithm>
#include <string>

#include "cloudsim/jmespath.h"
#include "cloudsim/providers.h"
#include "cloudsim/state.h"

namespace skerrymoor::cloudsim {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

const std::vector<Flag> kGlobal = {{"--query", 1}, {"-o", 1}, {"--output", 1}, {"--only-show-errors", 0},
                                   {"--verbose", 0}, {"--subscription", 1}};

Outcome NotSignedIn() { return Fail(1, "ERROR: Please run 'az login' to setup account."); }

// Applies --query and the output format, as every az command does.
Outcome Print(const Parsed& p, const Json& value) {
  Json result = value;
  if (p.Has("--query")) {
    auto q = EvaluateQuery(p.Get("--query"), value);
    if (!q) {
      return Fail(2, "ERROR: argument --query: invalid jmespath_type value: '" + p.Get("--query") + "'");
    }
    result = *q;
  }
  std::string format = p.Get("--output", p.Get("-o", "json"));
  if (format == "json" || format == "jsonc") return Ok(result.is_null() ? "" : PrettyJson(result));
  if (format == "tsv") return Ok(Tsv(result));
  if (format == "none") return Ok("");
  return Fail(2, "ERROR: argument --output/-o: invalid choice: '" + format +
                     "' (choose from 'json', 'jsonc', 'none', 'table', 'tsv', 'yaml', 'yamlc')");
}

Json& CurrentSub(Context& c) {
  for (auto& s : c.state["subscriptions"]) {
    if (s["id"] == c.state["currentSubscription"]) return s;
  }
  return c.state["subscriptions"][0];
}

Json SubJson(Context& c, const Json& s) {
  return Json{{"environmentName", "AzureCloud"},
              {"homeTenantId", c.state["tenantId"]},
              {"id", s["id"]},
              {"isDefault", s["id"] == c.state["currentSubscription"]},
              {"managedByTenants", Json::array()},
              {"name", s["name"]},
              {"state", s.value("state", "Enabled")},
              {"tenantId", c.state["tenantId"]},
              {"user", {{"name", c.state["user"]}, {"type", "user"}}}};
}

std::string SubId(Context& c) { return CurrentSub(c)["id"].get<std::string>(); }

const Json* FindLocation(Context& c, const std::string& name) {
  for (const auto& l : c.state["locations"]) {
    if (l["name"] == Lower(name)) return &l;
  }
  return nullptr;
}

Outcome BadLocation(const std::string& name) {
  return Fail(1, "ERROR: (NoRegisteredProviderFound) No registered resource provider found for location '" +
                     name + "' and API version '2024-07-01' for type 'virtualMachines'.");
}

bool SizeIn(Context& c, const std::string& size, const std::string& location) {
  auto& un = c.state["unavailableSizes"];
  if (un.contains(location)) {
    for (const auto& s : un[location]) {
      if (Lower(s.get<std::string>()) == Lower(size)) return false;
    }
  }
  for (const auto& s : c.state["sizes"]) {
    if (Lower(s["name"].get<std::string>()) == Lower(size)) return true;
  }
  return false;
}

const Json* FindSize(Context& c, const std::string& size) {
  for (const auto& s : c.state["sizes"]) {
    if (Lower(s["name"].get<std::string>()) == Lower(size)) return &s;
  }
  return nullptr;
}

bool ArmSize(const std::string& size) {
  std::string l = Lower(size);
  return l.find("ps_") != std::string::npos || l.find("pls_") != std::string::npos ||
         l.find("pts_") != std::string::npos || l.find("pds_") != std::string::npos;
}

Json* FindGroup(Context& c, const std::string& name) {
  for (auto& g : c.state["resourceGroups"]) {
    if (Lower(g["name"].get<std::string>()) == Lower(name) &&
        g.value("subscription", SubId(c)) == SubId(c)) {
      return &g;
    }
  }
  return nullptr;
}

Outcome GroupNotFound(const std::string& name) {
  return Fail(3, "ERROR: (ResourceGroupNotFound) Resource group '" + name + "' could not be found.\n"
                 "Code: ResourceGroupNotFound\nMessage: Resource group '" + name + "' could not be found.");
}

Json* FindVm(Context& c, const std::string& group, const std::string& name) {
  for (auto& v : c.state["vms"]) {
    if (Lower(v["resourceGroup"].get<std::string>()) == Lower(group) && v["name"] == name &&
        v.value("subscription", SubId(c)) == SubId(c)) {
      return &v;
    }
  }
  return nullptr;
}

Outcome VmNotFound(const std::string& group, const std::string& name) {
  return Fail(3, "ERROR: (ResourceNotFound) The Resource 'Microsoft.Compute/virtualMachines/" + name +
                     "' under resource group '" + group + "' was not found. For more details please go to "
                     "https://aka.ms/ARMResourceNotFoundFix");
}

std::string VmId(Context& c, const Json& v) {
  return "/subscriptions/" + SubId(c) + "/resourceGroups/" + v["resourceGroup"].get<std::string>() +
         "/providers/Microsoft.Compute/virtualMachines/" + v["name"].get<std::string>();
}

// Splits "publisher:offer:sku:version".
std::vector<std::string> UrnParts(const std::string& urn) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = urn.find(':', start);
    parts.push_back(urn.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// The catalogue entry of an alias or URN; the version is not compared.
const Json* FindImage(Context& c, const std::string& image) {
  auto want = UrnParts(Lower(image));
  for (const auto& i : c.state["images"]) {
    if (!i.value("urnAlias", "").empty() && i["urnAlias"] == image) return &i;
    auto have = UrnParts(Lower(i["urn"].get<std::string>()));
    if (want.size() == 4 && have.size() == 4 && want[0] == have[0] && want[1] == have[1] &&
        want[2] == have[2]) {
      return &i;
    }
  }
  return nullptr;
}

Json ImageJson(const Json& i) {
  auto parts = UrnParts(i["urn"].get<std::string>());
  Json j{{"architecture", i["architecture"]}, {"offer", parts[1]}, {"publisher", parts[0]},
         {"sku", parts[2]}, {"urn", i["urn"]}};
  if (!i.value("urnAlias", "").empty()) j["urnAlias"] = i["urnAlias"];
  j["version"] = parts[3];
  return j;
}

Json VmJson(Context& c, const Json& v, bool details) {
  auto parts = UrnParts(v.value("image", ":::"));
  bool windows = Lower(v.value("image", "")).find("windows") != std::string::npos;
  Json j{{"id", VmId(c, v)},
         {"name", v["name"]},
         {"location", v["location"]},
         {"resourceGroup", v["resourceGroup"]},
         {"type", "Microsoft.Compute/virtualMachines"},
         {"vmId", HexId(v["name"].get<std::string>() + "vmid", 8) + "-" +
                      HexId(v["name"].get<std::string>() + "b", 4) + "-4" + HexId(v["name"].get<std::string>(), 3) +
                      "-8" + HexId(v["name"].get<std::string>() + "c", 3) + "-" +
                      HexId(v["name"].get<std::string>() + "d", 12)},
         {"hardwareProfile", {{"vmSize", v["vmSize"]}}},
         {"osProfile", {{"adminUsername", v.value("adminUsername", "azureuser")}, {"computerName", v["name"]}}},
         {"storageProfile",
          {{"imageReference",
            {{"offer", parts.size() > 1 ? parts[1] : ""}, {"publisher", parts[0]},
             {"sku", parts.size() > 2 ? parts[2] : ""}, {"version", parts.size() > 3 ? parts[3] : ""}}},
           {"osDisk", {{"osType", windows ? "Windows" : "Linux"}, {"diskSizeGb", 30}}}}},
         {"provisioningState", v.value("provisioning", false) ? "Creating" : "Succeeded"},
         {"tags", Json::object()}};
  if (details) {
    j["powerState"] = v["powerState"];
    j["publicIps"] = v.value("publicIps", "");
    j["privateIps"] = v.value("privateIps", "");
    j["fqdns"] = "";
    j["macAddresses"] = "00-22-48-" + HexId(v["name"].get<std::string>(), 2) + "-" +
                        HexId(v["name"].get<std::string>() + "m", 2) + "-01";
  }
  return j;
}

Outcome Login(Context& c, const Parsed&) {
  if (c.state.value("loginFails", false)) {
    return Fail(1, "ERROR: AADSTS70016: OAuth 2.0 device flow error. Authorization is pending.");
  }
  c.state["signedIn"] = true;
  Json subs = Json::array();
  for (const auto& s : c.state["subscriptions"]) subs.push_back(SubJson(c, s));
  Outcome o = Ok(PrettyJson(subs));
  o.err = "To sign in, use a web browser to open the page https://microsoft.com/devicelogin and enter "
          "the code SIM7X2Q9K to authenticate.\n";
  return o;
}

Outcome AccountSet(Context& c, const Parsed& p) {
  std::string want = p.Get("--subscription", p.Get("-s"));
  for (const auto& s : c.state["subscriptions"]) {
    if (s["id"] == want || s["name"] == want) {
      c.state["currentSubscription"] = s["id"];
      return Ok("");
    }
  }
  return Fail(1, "ERROR: The subscription of '" + want + "' doesn't exist in cloud 'AzureCloud'.");
}

Outcome ListLocations(Context& c, const Parsed& p) {
  Json out = Json::array();
  for (const auto& l : c.state["locations"]) {
    out.push_back(Json{{"displayName", l["displayName"]},
                       {"id", "/subscriptions/" + SubId(c) + "/locations/" + l["name"].get<std::string>()},
                       {"metadata",
                        {{"geography", l["geography"]}, {"latitude", std::to_string(l["latitude"].get<double>())},
                         {"longitude", std::to_string(l["longitude"].get<double>())},
                         {"regionCategory", "Recommended"}, {"regionType", "Physical"}}},
                       {"name", l["name"]},
                       {"regionalDisplayName", "(" + l["geography"].get<std::string>() + ") " +
                                                   l["displayName"].get<std::string>()},
                       {"type", "Region"}});
  }
  return Print(p, out);
}

std::string GroupName(const Parsed& p) { return p.Get("--name", p.Get("-n", p.Get("--resource-group", p.Get("-g")))); }
std::string RgArg(const Parsed& p) { return p.Get("--resource-group", p.Get("-g")); }
std::string NameArg(const Parsed& p) { return p.Get("--name", p.Get("-n")); }
std::string LocationArg(const Parsed& p) { return p.Get("--location", p.Get("-l")); }

Json GroupJson(Context& c, const Json& g) {
  return Json{{"id", "/subscriptions/" + SubId(c) + "/resourceGroups/" + g["name"].get<std::string>()},
              {"location", g["location"]}, {"managedBy", nullptr}, {"name", g["name"]},
              {"properties", {{"provisioningState", "Succeeded"}}}, {"tags", nullptr},
              {"type", "Microsoft.Resources/resourceGroups"}};
}

Outcome GroupCreate(Context& c, const Parsed& p) {
  std::string name = GroupName(p), location = Lower(LocationArg(p));
  if (name.empty() || location.empty()) {
    return Fail(2, "ERROR: the following arguments are required: --name/--resource-group/-n/-g, --location/-l");
  }
  if (!FindLocation(c, location)) {
    std::string all;
    for (const auto& l : c.state["locations"]) all += (all.empty() ? "" : ",") + l["name"].get<std::string>();
    return Fail(1, "ERROR: (LocationNotAvailableForResourceGroup) The provided location '" + location +
                       "' is not available for resource group. List of available regions is '" + all + "'.");
  }
  if (Json* g = FindGroup(c, name)) {
    if ((*g)["location"] != location) {
      return Fail(1, "ERROR: (InvalidResourceGroupLocation) Invalid resource group location '" + location +
                         "'. The Resource group already exists in location '" +
                         (*g)["location"].get<std::string>() + "'.");
    }
    return Print(p, GroupJson(c, *g));
  }
  c.state["resourceGroups"].push_back(Json{{"name", name}, {"location", location}, {"subscription", SubId(c)}});
  return Print(p, GroupJson(c, c.state["resourceGroups"].back()));
}

Outcome GroupDelete(Context& c, const Parsed& p) {
  std::string name = GroupName(p);
  if (!FindGroup(c, name)) return GroupNotFound(name);
  if (!p.Has("--yes") && !p.Has("-y")) {
    return Fail(1, "ERROR: Are you sure you want to perform this operation? (y/n): The command requires "
                   "the extra confirmation, which needs an interactive terminal; pass --yes.");
  }
  std::string sub = SubId(c);
  auto sameGroup = [&](const Json& x, const char* member) {
    return Lower(x[member].get<std::string>()) == Lower(name) && x.value("subscription", sub) == sub;
  };
  Json& vms = c.state["vms"];
  for (size_t i = vms.size(); i-- > 0;) {
    if (sameGroup(vms[i], "resourceGroup")) vms.erase(i);
  }
  Json& groups = c.state["resourceGroups"];
  for (size_t i = groups.size(); i-- > 0;) {
    if (sameGroup(groups[i], "name")) groups.erase(i);
  }
  return Ok("");
}

Outcome VmList(Context& c, const Parsed& p) {
  bool details = p.Has("-d") || p.Has("--show-details");
  std::string rg = RgArg(p);
  Json out = Json::array();
  for (auto& v : c.state["vms"]) {
    if (v.value("subscription", SubId(c)) != SubId(c)) continue;
    if (!rg.empty() && Lower(v["resourceGroup"].get<std::string>()) != Lower(rg)) continue;
    out.push_back(VmJson(c, v, details));
    Settle(v);
  }
  return Print(p, out);
}

Outcome VmShow(Context& c, const Parsed& p) {
  Json* v = FindVm(c, RgArg(p), NameArg(p));
  if (!v) return VmNotFound(RgArg(p), NameArg(p));
  return Print(p, VmJson(c, *v, p.Has("-d") || p.Has("--show-details")));
}

Outcome ListSkus(Context& c, const Parsed& p) {
  std::string location = Lower(LocationArg(p));
  if (!location.empty() && !FindLocation(c, location)) return BadLocation(location);
  std::string type = p.Get("--resource-type", "virtualMachines");
  Json out = Json::array();
  if (type != "virtualMachines") return Print(p, out);
  std::string sizeFilter = Lower(p.Get("--size"));
  for (const auto& s : c.state["sizes"]) {
    std::string name = s["name"].get<std::string>();
    if (!location.empty() && !SizeIn(c, name, location)) continue;
    if (!sizeFilter.empty() && Lower(name).find(sizeFilter) == std::string::npos) continue;
    std::string family = name.substr(0, name.find_first_of("0123456789"));
    out.push_back(Json{{"capabilities",
                        Json::array({Json{{"name", "vCPUs"}, {"value", std::to_string(s["numberOfCores"].get<int>())}},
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

Outcome ListSizes(Context& c, const Parsed& p) {
  std::string location = Lower(LocationArg(p));
  if (location.empty()) return Fail(2, "ERROR: the following arguments are required: --location/-l");
  if (!FindLocation(c, location)) return BadLocation(location);
  Json out = Json::array();
  for (const auto& s : c.state["sizes"]) {
    std::string name = s["name"].get<std::string>();
    if (!SizeIn(c, name, location)) continue;
    out.push_back(Json{{"maxDataDiskCount", 4 * s["numberOfCores"].get<int>()},
                       {"memoryInMB", s["memoryInMB"]},
                       {"name", name},
                       {"numberOfCores", s["numberOfCores"]},
                       {"osDiskSizeInMB", 1047552},
                       {"resourceDiskSizeInMB", 8192 * s["numberOfCores"].get<int>()}});
  }
  return Print(p, out);
}

Outcome ImageList(Context& c, const Parsed& p) {
  std::string location = Lower(LocationArg(p));
  if (!location.empty() && !FindLocation(c, location)) return BadLocation(location);
  bool all = p.Has("--all");
  std::string pub = Lower(p.Get("--publisher", p.Get("-p")));
  std::string offer = Lower(p.Get("--offer", p.Get("-f")));
  std::string sku = Lower(p.Get("--sku", p.Get("-s")));
  std::string arch = p.Get("--architecture");
  Json out = Json::array();
  for (const auto& i : c.state["images"]) {
    bool popular = !i.value("urnAlias", "").empty();
    if (!all && !popular) continue;
    auto parts = UrnParts(Lower(i["urn"].get<std::string>()));
    if (all && ((!pub.empty() && parts[0].find(pub) == std::string::npos) ||
                (!offer.empty() && parts[1].find(offer) == std::string::npos) ||
                (!sku.empty() && parts[2].find(sku) == std::string::npos))) {
      continue;
    }
    if (!arch.empty() && i["architecture"] != arch) continue;
    out.push_back(ImageJson(i));
  }
  Outcome o = Print(p, out);
  if (!all && o.exitCode == 0) {
    o.err = "WARNING: You are viewing an offline list of images, use --all to retrieve an up-to-date list\n";
  }
  return o;
}

Outcome ImageShow(Context& c, const Parsed& p) {
  std::string urn = p.Get("--urn");
  std::string location = Lower(LocationArg(p));
  if (urn.empty()) return Fail(2, "ERROR: usage error: --urn or --publisher, --offer, --sku and --version");
  if (location.empty()) return Fail(2, "ERROR: the following arguments are required: --location/-l");
  if (!FindLocation(c, location)) return BadLocation(location);
  auto parts = UrnParts(urn);
  const Json* i = parts.size() == 4 ? FindImage(c, urn) : nullptr;
  if (!i) {
    return Fail(1, "ERROR: (ImageNotFound) The platform image '" + urn + "' is not available. Verify that all "
                   "fields in the storage profile are correct.");
  }
  std::string version = parts[3] == "latest" ? "2024.1115.1" : parts[3];
  return Print(p, Json{{"architecture", (*i)["architecture"]},
                       {"automaticOsUpgradeProperties", {{"automaticOsUpgradeSupported", false}}},
                       {"hyperVGeneration", "V2"},
                       {"id", "/Subscriptions/" + SubId(c) + "/Providers/Microsoft.Compute/Locations/" + location +
                                  "/Publishers/" + parts[0] + "/ArtifactTypes/VMImage/Offers/" + parts[1] +
                                  "/Skus/" + parts[2] + "/Versions/" + version},
                       {"location", location},
                       {"name", version},
                       {"osDiskImage",
                        {{"operatingSystem", Lower(urn).find("windows") != std::string::npos ? "Windows" : "Linux"},
                         {"sizeInGb", 30}}}});
}

Outcome VmCreate(Context& c, const Parsed& p) {
  std::string rg = RgArg(p), name = NameArg(p), image = p.Get("--image");
  if (rg.empty() || name.empty() || image.empty()) {
    return Fail(2, "ERROR: the following arguments are required: --name/-n, --resource-group/-g, --image");
  }
  Json* group = FindGroup(c, rg);
  if (!group) return GroupNotFound(rg);
  std::string location = Lower(LocationArg(p));
  if (location.empty()) location = (*group)["location"].get<std::string>();
  if (!FindLocation(c, location)) return BadLocation(location);
  const Json* img = FindImage(c, image);
  if (!img) {
    return Fail(1, "ERROR: Invalid image \"" + image + "\". Use a valid image URN, custom image name, custom "
                   "image id, VHD blob URI, or pick an image from ['CentOS85Gen2', 'Debian11', "
                   "'OpenSuseLeap154Gen2', 'RHELRaw8LVMGen2', 'SuseSles15SP5', 'Ubuntu2204', 'Ubuntu2404', "
                   "'Win2022Datacenter', 'Win2022AzureEditionCore', 'Win2019Datacenter', 'Win2016Datacenter'].");
  }
  std::string size = p.Get("--size", "Standard_DS1_v2");
  if (!SizeIn(c, size, location)) {
    return Fail(1, "ERROR: (SkuNotAvailable) The requested VM size for resource 'Following SKUs have failed for "
                   "Capacity Restrictions: " + size + "' is currently not available in location '" + location +
                   "'. Please try another size or deploy to a different location.");
  }
  bool armImage = (*img)["architecture"] == "Arm64";
  if (ArmSize(size) != armImage) {
    return Fail(1, "ERROR: (BadRequest) The VM size '" + size + "' is not supported for creation of VMs with "
                   "the architecture '" + std::string(armImage ? "Arm64" : "x64") + "' of the image.");
  }
  bool windows = Lower((*img)["urn"].get<std::string>()).find("windows") != std::string::npos;
  if (windows && !p.Has("--admin-password")) {
    return Fail(1, "ERROR: Please specify password in non-interactive mode.");
  }
  if (!windows && !p.Has("--ssh-key-values") && !p.Has("--generate-ssh-keys") && !p.Has("--admin-password")) {
    return Fail(1, "ERROR: An RSA key file or key value must be supplied to SSH Key Value. You can use "
                   "--generate-ssh-keys to let CLI generate one for you");
  }
  if (FindVm(c, rg, name)) {
    return Fail(1, "ERROR: (Conflict) A virtual machine named '" + name + "' already exists in resource group '" +
                       rg + "'.");
  }
  bool staticIp = p.Get("--public-ip-address-allocation", "static") == "static";
  Json vm{{"name", name},
          {"resourceGroup", (*group)["name"]},
          {"location", location},
          {"vmSize", FindSize(c, size)->at("name")},
          {"image", (*img)["urn"]},
          {"powerState", "VM starting"},
          {"provisioning", true},
          {"publicIps", FakeIPv4("az" + rg + name)},
          {"privateIps", "10.0.0.4"},
          {"adminUsername", p.Get("--admin-username", "azureuser")},
          {"staticIp", staticIp},
          {"customData", p.Has("--custom-data")},
          {"sshKey", p.Get("--ssh-key-values")},
          {"openPorts", Json::array({22})},
          {"subscription", SubId(c)}};
  c.state["vms"].push_back(vm);
  Json& stored = c.state["vms"].back();
  BeginTransition(c.document, stored, Json{{"powerState", "VM running"}, {"provisioning", false}});
  return Print(p, Json{{"fqdns", ""},
                       {"id", VmId(c, stored)},
                       {"location", location},
                       {"macAddress", "00-22-48-AB-CD-01"},
                       {"powerState", "VM running"},
                       {"privateIpAddress", "10.0.0.4"},
                       {"publicIpAddress", stored["publicIps"]},
                       {"resourceGroup", stored["resourceGroup"]},
                       {"zones", ""}});
}

Outcome OpenPort(Context& c, const Parsed& p) {
  Json* v = FindVm(c, RgArg(p), NameArg(p));
  if (!v) return VmNotFound(RgArg(p), NameArg(p));
  std::string port = p.Get("--port");
  if (port.empty()) return Fail(2, "ERROR: the following arguments are required: --port");
  long priority = std::stol(p.Get("--priority", "900"));
  if (priority < 100 || priority > 4096) {
    return Fail(1, "ERROR: (SecurityRuleInvalidPriority) Security rule has invalid Priority. Value provided: " +
                       std::to_string(priority) + " Allowed range 100-4096.");
  }
  Json& prios = (*v)["priorities"];
  if (!prios.is_array()) prios = Json::array();
  for (const auto& x : prios) {
    if (x == priority) {
      return Fail(1, "ERROR: (SecurityRuleConflict) Security rule open-port-" + port +
                         " conflicts with rule with the same priority " + std::to_string(priority) +
                         ". Rules cannot have the same Priority and Direction.");
    }
  }
  prios.push_back(priority);
  (*v)["openPorts"].push_back(std::stol(port));
  std::string nsg = (*v)["name"].get<std::string>() + "NSG";
  return Print(p, Json{{"id", "/subscriptions/" + SubId(c) + "/resourceGroups/" + RgArg(p) +
                                  "/providers/Microsoft.Network/networkSecurityGroups/" + nsg},
                       {"location", (*v)["location"]},
                       {"name", nsg},
                       {"provisioningState", "Succeeded"},
                       {"securityRules", Json::array({Json{{"access", "Allow"}, {"destinationPortRange", port},
                                                           {"direction", "Inbound"},
                                                           {"name", "open-port-" + port},
                                                           {"priority", priority}, {"protocol", "*"}}})}});
}

Outcome Resize(Context& c, const Parsed& p) {
  Json* v = FindVm(c, RgArg(p), NameArg(p));
  if (!v) return VmNotFound(RgArg(p), NameArg(p));
  std::string size = p.Get("--size");
  if (size.empty()) return Fail(2, "ERROR: the following arguments are required: --size");
  if (!SizeIn(c, size, (*v)["location"].get<std::string>())) {
    return Fail(1, "ERROR: (OperationNotAllowed) The requested VM size " + size +
                       " is not available in the current region.");
  }
  if (ArmSize(size) != ArmSize((*v)["vmSize"].get<std::string>())) {
    return Fail(1, "ERROR: (OperationNotAllowed) The VM size '" + size +
                       "' has a different processor architecture than the VM.");
  }
  (*v)["vmSize"] = FindSize(c, size)->at("name");
  return Print(p, VmJson(c, *v, false));
}

Outcome Power(Context& c, const Parsed& p, const std::string& during, const std::string& after,
              const std::string& warning) {
  Json* v = FindVm(c, RgArg(p), NameArg(p));
  if (!v) return VmNotFound(RgArg(p), NameArg(p));
  (*v)["powerState"] = during;
  v->erase("pending");
  BeginTransition(c.document, *v, Json{{"powerState", after}});
  Outcome o = Ok("");
  o.err = warning;
  return o;
}

Outcome VmDelete(Context& c, const Parsed& p) {
  Json& vms = c.state["vms"];
  for (size_t i = 0; i < vms.size(); ++i) {
    if (Lower(vms[i]["resourceGroup"].get<std::string>()) == Lower(RgArg(p)) && vms[i]["name"] == NameArg(p)) {
      vms.erase(i);
      return Ok("");
    }
  }
  return VmNotFound(RgArg(p), NameArg(p));
}

std::vector<Command> Commands() {
  const std::vector<Flag> vmTarget = {{"--resource-group", 1}, {"-g", 1}, {"--name", 1}, {"-n", 1},
                                      {"--no-wait", 0}, {"--ids", kMany}};
  auto with = [&](std::vector<Flag> extra) {
    extra.insert(extra.end(), vmTarget.begin(), vmTarget.end());
    return extra;
  };
  auto power = [](std::string during, std::string after, std::string warning) {
    return [=](Context& c, const Parsed& p) { return Power(c, p, during, after, warning); };
  };
  return {
      {"login", {{"--use-device-code", 0}, {"--tenant", 1}, {"--allow-no-subscriptions", 0}}, 0, 0, Login},
      {"logout", {}, 0, 0, [](Context& c, const Parsed&) { c.state["signedIn"] = false; return Ok(""); }},
      {"version", {}, 0, 0,
       [](Context&, const Parsed& p) {
         return Print(p, Json{{"azure-cli", "2.67.0"}, {"azure-cli-core", "2.67.0"}, {"extensions", Json::object()}});
       }},
      {"account show", {}, 0, 0, [](Context& c, const Parsed& p) { return Print(p, SubJson(c, CurrentSub(c))); }},
      {"account list", {{"--all", 0}, {"--refresh", 0}}, 0, 0,
       [](Context& c, const Parsed& p) {
         Json out = Json::array();
         for (const auto& s : c.state["subscriptions"]) out.push_back(SubJson(c, s));
         return Print(p, out);
       }},
      {"account set", {{"-s", 1}, {"--name", 1}, {"-n", 1}}, 0, 0, AccountSet},
      {"account list-locations", {}, 0, 0, ListLocations},
      {"group exists", {{"--name", 1}, {"-n", 1}, {"--resource-group", 1}, {"-g", 1}}, 0, 0,
       [](Context& c, const Parsed& p) { return Ok(FindGroup(c, GroupName(p)) ? "true\n" : "false\n"); }},
      {"group create", {{"--name", 1}, {"-n", 1}, {"--resource-group", 1}, {"-g", 1}, {"--location", 1},
                        {"-l", 1}, {"--tags", kMany}}, 0, 0, GroupCreate},
      {"group delete", {{"--name", 1}, {"-n", 1}, {"--resource-group", 1}, {"-g", 1}, {"--yes", 0}, {"-y", 0},
                        {"--no-wait", 0}}, 0, 0, GroupDelete},
      {"group list", {}, 0, 0,
       [](Context& c, const Parsed& p) {
         Json out = Json::array();
         for (const auto& g : c.state["resourceGroups"]) {
           if (g.value("subscription", SubId(c)) == SubId(c)) out.push_back(GroupJson(c, g));
         }
         return Print(p, out);
       }},
      {"vm list", {{"-d", 0}, {"--show-details", 0}, {"--resource-group", 1}, {"-g", 1}}, 0, 0, VmList},
      {"vm show", with({{"-d", 0}, {"--show-details", 0}}), 0, 0, VmShow},
      {"vm list-skus", {{"--location", 1}, {"-l", 1}, {"--resource-type", 1}, {"-r", 1}, {"--size", 1},
                        {"-s", 1}, {"--all", 0}}, 0, 0, ListSkus},
      {"vm list-sizes", {{"--location", 1}, {"-l", 1}}, 0, 0, ListSizes},
      {"vm image list", {{"--location", 1}, {"-l", 1}, {"--all", 0}, {"--publisher", 1}, {"-p", 1},
                         {"--offer", 1}, {"-f", 1}, {"--sku", 1}, {"-s", 1}, {"--architecture", 1}}, 0, 0,
       ImageList},
      {"vm image show", {{"--urn", 1}, {"--location", 1}, {"-l", 1}}, 0, 0, ImageShow},
      {"vm create", with({{"--image", 1}, {"--size", 1}, {"--admin-username", 1}, {"--admin-password", 1},
                          {"--public-ip-address-allocation", 1}, {"--ssh-key-values", kMany},
                          {"--generate-ssh-keys", 0}, {"--custom-data", 1}, {"--location", 1}, {"-l", 1},
                          {"--tags", kMany}, {"--public-ip-sku", 1}, {"--authentication-type", 1},
                          {"--nsg-rule", 1}, {"--os-disk-size-gb", 1}, {"--priority", 1}}),
       0, 0, VmCreate},
      {"vm open-port", with({{"--port", 1}, {"--priority", 1}}), 0, 0, OpenPort},
      {"vm resize", with({{"--size", 1}}), 0, 0, Resize},
      {"vm start", vmTarget, 0, 0, power("VM starting", "VM running", "")},
      {"vm stop", with({{"--skip-shutdown", 0}}), 0, 0,
       power("VM stopping", "VM stopped",
             "WARNING: Virtual machine is stopped but still billed. Use 'az vm deallocate' to release "
             "the compute resources.\n")},
      {"vm deallocate", vmTarget, 0, 0, power("VM deallocating", "VM deallocated", "")},
      {"vm restart", vmTarget, 0, 0, power("VM starting", "VM running", "")},
      {"vm delete", with({{"--yes", 0}, {"-y", 0}, {"--force-deletion", 1}}), 0, 0, VmDelete},
  };
}

}  // namespace

Outcome RunAz(Context& ctx) {
  static const std::vector<Command> commands = Commands();
  auto m = MatchCommand(commands, kGlobal, ctx.args);
  if (!m) return Unknown(ctx.tool, ctx.args);
  const std::string& path = m->command->path;
  if (path != "login" && path != "logout" && path != "version" && !ctx.state.value("signedIn", false)) {
    return NotSignedIn();
  }
  return m->command->handler(ctx, m->parsed);
}

}  // namespace skerrymoor::cloudsim
