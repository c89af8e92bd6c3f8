// az: virtual machines: list, show, create, open a port, resize, the power
// commands and delete.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cloudsim/az_internal.h"
#include "cloudsim/state.h"

namespace skerrymoor::cloudsim::az {
namespace {

// Treats a size as Arm when its lowercased name contains one of the four markers. For example,
// "Standard_D2ps_v5" becomes "standard_d2ps_v5", which holds "ps_", while "Standard_DS1_v2" holds
// none and counts as x64. VmCreate compares this with the image's architecture, and Resize
// compares it with the current size.
bool ArmSize(const std::string& size) {
  std::string l = Lower(size);
  return l.find("ps_") != std::string::npos || l.find("pls_") != std::string::npos ||
         l.find("pts_") != std::string::npos || l.find("pds_") != std::string::npos;
}

// Compares the group without regard to case but the name exactly. A VM with no "subscription"
// member counts as belonging to the current subscription. Returns a pointer into c.state["vms"] or
// nullptr, and each caller uses it before the array changes.
Json* FindVm(Context& c, const std::string& group, const std::string& name) {
  for (auto& v : c.state["vms"]) {
    if (Lower(v["resourceGroup"].get<std::string>()) == Lower(group) && v["name"] == name &&
        v.value("subscription", SubId(c)) == SubId(c)) {
      return &v;
    }
  }
  return nullptr;
}

// Exit code 3, shared by show, open-port, resize, the power commands and delete.
Outcome VmNotFound(const std::string& group, const std::string& name) {
  return Fail(3, "ERROR: (ResourceNotFound) The Resource 'Microsoft.Compute/virtualMachines/" +
                     name + "' under resource group '" + group +
                     "' was not found. For more details please go to "
                     "https://aka.ms/ARMResourceNotFoundFix");
}

// The subscription is the current one, which matches because every caller reaches a VM only after
// filtering by subscription. The group is spelled as stored, not as typed on the command line.
std::string VmId(Context& c, const Json& v) {
  return "/subscriptions/" + SubId(c) + "/resourceGroups/" + v["resourceGroup"].get<std::string>() +
         "/providers/Microsoft.Compute/virtualMachines/" + v["name"].get<std::string>();
}

// What `az vm create` makes with a VM: {id, name, type} of each.
Json MadeWith(Context& c, const Json& v) {
  // Every id is built only from the current subscription, the group and the VM name, so repeated
  // calls give the same ids. The order matters elsewhere: VmJson reads index 0 for the NIC and
  // index 2 for the disk, and ResourceShow cuts the five-character "VMNic" suffix from the NIC's
  // name.
  std::string name = v["name"].get<std::string>();
  std::string base = "/subscriptions/" + SubId(c) + "/resourceGroups/" +
                     v["resourceGroup"].get<std::string>() + "/providers/";
  Json out = Json::array();
  auto add = [&](const std::string& type, const std::string& n) {
    out.push_back(Json{{"id", base + type + "/" + n}, {"name", n}, {"type", type}});
  };
  add("Microsoft.Network/networkInterfaces", name + "VMNic");
  add("Microsoft.Network/publicIPAddresses", name + "PublicIP");
  // The disk suffix is 32 hex digits from HexId seeded with the name plus "disk", so a VM with a
  // given name always gets the same disk name.
  add("Microsoft.Compute/disks", name + "_OsDisk_1_" + HexId(name + "disk", 32));
  add("Microsoft.Network/networkSecurityGroups", name + "NSG");
  add("Microsoft.Network/virtualNetworks", name + "VNET");
  return out;
}

Json VmJson(Context& c, const Json& v, bool details) {
  // A missing "image" falls back to ":::". Offer, sku and version each become "" when UrnParts
  // gives fewer parts.
  auto parts = UrnParts(v.value("image", ":::"));
  // The OS type comes from the word "windows" anywhere in the image URN, ignoring case. VmCreate
  // uses the same test for its password rule.
  bool windows = Lower(v.value("image", "")).find("windows") != std::string::npos;
  // vmId is five HexId groups of 8, 4, 4, 4 and 12 characters, the third starting with a fixed "4"
  // and the fourth with a fixed "8". Each group is seeded with the VM name plus a different
  // suffix, so the value is the same on every call.
  Json j{
      {"id", VmId(c, v)},
      {"name", v["name"]},
      {"location", v["location"]},
      {"resourceGroup", v["resourceGroup"]},
      {"type", "Microsoft.Compute/virtualMachines"},
      {"vmId", HexId(v["name"].get<std::string>() + "vmid", 8) + "-" +
                   HexId(v["name"].get<std::string>() + "b", 4) + "-4" +
                   HexId(v["name"].get<std::string>(), 3) + "-8" +
                   HexId(v["name"].get<std::string>() + "c", 3) + "-" +
                   HexId(v["name"].get<std::string>() + "d", 12)},
      {"hardwareProfile", {{"vmSize", v["vmSize"]}}},
      {"osProfile",
       {{"adminUsername", v.value("adminUsername", "azureuser")}, {"computerName", v["name"]}}},
      {"storageProfile",
       {{"imageReference",
         {{"offer", parts.size() > 1 ? parts[1] : ""},
          {"publisher", parts[0]},
          {"sku", parts.size() > 2 ? parts[2] : ""},
          {"version", parts.size() > 3 ? parts[3] : ""}}},
        {"osDisk",
         {{"osType", windows ? "Windows" : "Linux"},
          {"diskSizeGb", 30},
          {"managedDisk", {{"id", MadeWith(c, v)[2]["id"]}}}}}}},
      {"networkProfile", {{"networkInterfaces", Json::array({{{"id", MadeWith(c, v)[0]["id"]}}})}}},
      {"provisioningState", v.value("provisioning", false) ? "Creating" : "Succeeded"},
      {"tags", Json::object()}};
  // Details add the power state and the addresses. The MAC is a fixed prefix followed by two byte
  // pairs from HexId of the name, so it is also stable across calls.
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

}  // namespace

// Lists the VMs of the current subscription, narrowed to one group (case ignored) when -g is
// given. -d or --show-details adds the power state and the addresses.
Outcome VmList(Context& c, const Parsed& p) {
  bool details = p.Has("-d") || p.Has("--show-details");
  std::string rg = RgArg(p);
  Json out = Json::array();
  for (auto& v : c.state["vms"]) {
    if (v.value("subscription", SubId(c)) != SubId(c)) {
      continue;
    }
    if (!rg.empty() && Lower(v["resourceGroup"].get<std::string>()) != Lower(rg)) {
      continue;
    }
    out.push_back(VmJson(c, v, details));
    // Settle runs after this VM's JSON has been built, so the printed entry shows the stored state
    // as it was before Settle.
    Settle(v);
  }
  return Print(p, out);
}

Outcome VmShow(Context& c, const Parsed& p) {
  Json* v = FindVm(c, RgArg(p), NameArg(p));
  if (!v) {
    return VmNotFound(RgArg(p), NameArg(p));
  }
  return Print(p, VmJson(c, *v, p.Has("-d") || p.Has("--show-details")));
}

Outcome VmCreate(Context& c, const Parsed& p) {
  // The three required arguments are checked first and fail with exit code 2, like a parser error.
  // The later checks run in a fixed order: group, location, image, size, architecture, password
  // file, credentials, name clash. Only the first failing check is reported.
  std::string rg = RgArg(p), name = NameArg(p), image = p.Get("--image");
  if (rg.empty() || name.empty() || image.empty()) {
    return Fail(
        2, "ERROR: the following arguments are required: --name/-n, --resource-group/-g, --image");
  }
  Json* group = FindGroup(c, rg);
  if (!group) {
    return GroupNotFound(rg);
  }
  // An explicit location is lowercased. Without one, the group's location is taken as stored.
  std::string location = Lower(LocationArg(p));
  if (location.empty()) {
    location = (*group)["location"].get<std::string>();
  }
  if (!FindLocation(c, location)) {
    return BadLocation(location);
  }
  const Json* img = FindImage(c, image);
  if (!img) {
    return Fail(1, "ERROR: Invalid image \"" + image +
                       "\". Use a valid image URN, custom image name, custom "
                       "image id, VHD blob URI, or pick an image from ['CentOS85Gen2', 'Debian11', "
                       "'OpenSuseLeap154Gen2', 'RHELRaw8LVMGen2', 'SuseSles15SP5', 'Ubuntu2204', "
                       "'Ubuntu2404', "
                       "'Win2022Datacenter', 'Win2022AzureEditionCore', 'Win2019Datacenter', "
                       "'Win2016Datacenter'].");
  }
  // Example: without --size the size is Standard_DS1_v2, which ArmSize treats as x64. An Arm64
  // image given without an Arm size therefore fails the architecture check below.
  std::string size = p.Get("--size", "Standard_DS1_v2");
  if (!SizeIn(c, size, location)) {
    return Fail(1,
                "ERROR: (SkuNotAvailable) The requested VM size for resource 'Following SKUs have "
                "failed for "
                "Capacity Restrictions: " +
                    size + "' is currently not available in location '" + location +
                    "'. Please try another size or deploy to a different location.");
  }
  bool armImage = (*img)["architecture"] == "Arm64";
  if (ArmSize(size) != armImage) {
    return Fail(1, "ERROR: (BadRequest) The VM size '" + size +
                       "' is not supported for creation of VMs with "
                       "the architecture '" +
                       std::string(armImage ? "Arm64" : "x64") + "' of the image.");
  }
  bool windows = Lower((*img)["urn"].get<std::string>()).find("windows") != std::string::npos;
  // az reads a value given as "@path" from that file.
  if (std::string password = p.Get("--admin-password"); password.rfind('@', 0) == 0) {
    // Only checks that the file can be opened; its contents are neither read nor stored. A
    // password without a leading '@' is not checked here.
    std::ifstream file(std::filesystem::u8path(password.substr(1)), std::ios::binary);
    if (!file) {
      return Fail(1, "ERROR: [Errno 2] No such file or directory: '" + password.substr(1) + "'");
    }
  }
  // Windows images need a password. Other images accept an SSH key value, --generate-ssh-keys or a
  // password.
  if (windows && !p.Has("--admin-password")) {
    return Fail(1, "ERROR: Please specify password in non-interactive mode.");
  }
  if (!windows && !p.Has("--ssh-key-values") && !p.Has("--generate-ssh-keys") &&
      !p.Has("--admin-password")) {
    return Fail(
        1,
        "ERROR: An RSA key file or key value must be supplied to SSH Key Value. You can use "
        "--generate-ssh-keys to let CLI generate one for you");
  }
  // The name clash is checked after every argument check, so a bad argument is reported even when
  // the VM already exists.
  if (FindVm(c, rg, name)) {
    return Fail(1, "ERROR: (Conflict) A virtual machine named '" + name +
                       "' already exists in resource group '" + rg + "'.");
  }
  // Any allocation other than the exact text "static", such as "Static" or "dynamic", stores
  // false.
  bool staticIp = p.Get("--public-ip-address-allocation", "static") == "static";
  // The VM starts as "VM starting" with provisioning true, which VmJson reports as "Creating".
  // vmSize takes the size entry's own name rather than the typed text. The public address is
  // seeded by "az" plus the group as typed plus the name, so recreating the same VM gives the same
  // address. Port 22 starts open.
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
  // The transition must act on the stored element, not the local copy, so the reference is taken
  // after push_back. BeginTransition gets the target values: powerState "VM running" and
  // provisioning false.
  Json& stored = c.state["vms"].back();
  BeginTransition(c.document, stored, Json{{"powerState", "VM running"}, {"provisioning", false}});
  // The printed summary always says "VM running" and shows a fixed MAC, whatever the stored state
  // is at this moment.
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
  if (!v) {
    return VmNotFound(RgArg(p), NameArg(p));
  }
  std::string port = p.Get("--port");
  if (port.empty()) {
    return Fail(2, "ERROR: the following arguments are required: --port");
  }
  // The default priority is 900, and a priority outside 100..4096 inclusive fails. Example: two
  // open-port calls on one VM without --priority both use 900, so the second fails with the
  // conflict below even for a different port.
  long priority = std::stol(p.Get("--priority", "900"));
  if (priority < 100 || priority > 4096) {
    return Fail(1,
                "ERROR: (SecurityRuleInvalidPriority) Security rule has invalid Priority. Value "
                "provided: " +
                    std::to_string(priority) + " Allowed range 100-4096.");
  }
  // The priorities already used on this VM are kept in a "priorities" array made on first use.
  // Only the priority is compared, so the same port may be opened again at another priority.
  Json& prios = (*v)["priorities"];
  if (!prios.is_array()) {
    prios = Json::array();
  }
  for (const auto& x : prios) {
    if (x == priority) {
      return Fail(1, "ERROR: (SecurityRuleConflict) Security rule open-port-" + port +
                         " conflicts with rule with the same priority " + std::to_string(priority) +
                         ". Rules cannot have the same Priority and Direction.");
    }
  }
  prios.push_back(priority);
  (*v)["openPorts"].push_back(std::stol(port));
  // The NSG name is the VM name plus "NSG", the same name MadeWith gives. The id below uses the
  // group as typed in -g, not its stored spelling.
  std::string nsg = (*v)["name"].get<std::string>() + "NSG";
  return Print(p, Json{{"id", "/subscriptions/" + SubId(c) + "/resourceGroups/" + RgArg(p) +
                                  "/providers/Microsoft.Network/networkSecurityGroups/" + nsg},
                       {"location", (*v)["location"]},
                       {"name", nsg},
                       {"provisioningState", "Succeeded"},
                       {"securityRules", Json::array({Json{{"access", "Allow"},
                                                           {"destinationPortRange", port},
                                                           {"direction", "Inbound"},
                                                           {"name", "open-port-" + port},
                                                           {"priority", priority},
                                                           {"protocol", "*"}}})}});
}

Outcome Resize(Context& c, const Parsed& p) {
  Json* v = FindVm(c, RgArg(p), NameArg(p));
  if (!v) {
    return VmNotFound(RgArg(p), NameArg(p));
  }
  // Checks run in order: the VM exists, --size is given (exit 2), the size is offered in the VM's
  // location, and ArmSize gives the same architecture as the current size. The power state is left
  // unchanged.
  std::string size = p.Get("--size");
  if (size.empty()) {
    return Fail(2, "ERROR: the following arguments are required: --size");
  }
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

// Shared by the power commands. The VM takes the during state at once, its "pending" member is
// removed, and a transition toward the after state begins. Prints nothing on standard output,
// exits 0 and writes warning to standard error.
Outcome Power(Context& c, const Parsed& p, const std::string& during, const std::string& after,
              const std::string& warning) {
  Json* v = FindVm(c, RgArg(p), NameArg(p));
  if (!v) {
    return VmNotFound(RgArg(p), NameArg(p));
  }
  (*v)["powerState"] = during;
  v->erase("pending");
  BeginTransition(c.document, *v, Json{{"powerState", after}});
  Outcome o = Ok("");
  o.err = warning;
  return o;
}

// Removes the first VM that matches the same rules as FindVm; the loop is written out because
// erase needs the index. The VM's five made-with resources are first copied into "leftovers" with
// their group and the current subscription. AllResources still lists them there, and only
// ResourceDelete removes them.
Outcome VmDelete(Context& c, const Parsed& p) {
  // Made before any reference into the state is held: adding a member moves them.
  if (!c.state.contains("leftovers")) {
    c.state["leftovers"] = Json::array();
  }
  Json& vms = c.state["vms"];
  for (size_t i = 0; i < vms.size(); ++i) {
    if (Lower(vms[i]["resourceGroup"].get<std::string>()) == Lower(RgArg(p)) &&
        vms[i]["name"] == NameArg(p) && vms[i].value("subscription", SubId(c)) == SubId(c)) {
      // The real tool leaves what was made with the VM behind.
      for (auto r : MadeWith(c, vms[i])) {
        r["resourceGroup"] = vms[i]["resourceGroup"];
        r["subscription"] = SubId(c);
        c.state["leftovers"].push_back(r);
      }
      vms.erase(i);
      return Ok("");
    }
  }
  return VmNotFound(RgArg(p), NameArg(p));
}

namespace {

// Every resource of the current subscription: the VMs, what was made with
// them, and what their deletes left behind.
Json AllResources(Context& c) {
  // For each VM of the current subscription, the list gets the VM entry and then its five MadeWith
  // resources, computed afresh rather than stored. The leftovers follow; one with no
  // "subscription" counts as current, and that member is dropped from the copy shown.
  Json out = Json::array();
  for (const auto& v : c.state["vms"]) {
    if (v.value("subscription", SubId(c)) != SubId(c)) {
      continue;
    }
    Json vm{{"id", VmId(c, v)},
            {"name", v["name"]},
            {"type", "Microsoft.Compute/virtualMachines"},
            {"resourceGroup", v["resourceGroup"]}};
    out.push_back(vm);
    for (auto r : MadeWith(c, v)) {
      r["resourceGroup"] = v["resourceGroup"];
      out.push_back(r);
    }
  }
  // The empty-array default covers a state where no delete has yet made "leftovers".
  for (const auto& r : c.state.value("leftovers", Json::array())) {
    if (r.value("subscription", SubId(c)) == SubId(c)) {
      Json shown = r;
      shown.erase("subscription");
      out.push_back(shown);
    }
  }
  return out;
}

// Exit code 3, shared by show and delete.
Outcome ResourceNotFound(const std::string& id) {
  return Fail(3, "ERROR: (ResourceNotFound) The Resource '" + id +
                     "' was not found. For more details please go to "
                     "https://aka.ms/ARMResourceNotFoundFix");
}

}  // namespace

// Empty -g lists every group; otherwise the group is compared without regard to case.
Outcome ResourceList(Context& c, const Parsed& p) {
  Json out = Json::array();
  for (const auto& r : AllResources(c)) {
    if (RgArg(p).empty() || Lower(r["resourceGroup"].get<std::string>()) == Lower(RgArg(p))) {
      out.push_back(r);
    }
  }
  return Print(p, out);
}

// The id is compared without regard to case, and the first match is shown.
Outcome ResourceShow(Context& c, const Parsed& p) {
  std::string id = p.Get("--ids");
  for (const auto& r : AllResources(c)) {
    if (Lower(r["id"].get<std::string>()) != Lower(id)) {
      continue;
    }
    Json shown = r;
    // A NIC also gets an ipConfigurations entry pointing at its public IP. Example: for "webVMNic"
    // the last five characters are cut to give "web", so the IP id ends in
    // "publicIPAddresses/webPublicIP" and begins with the id as typed up to "/providers/".
    if (r["type"] == "Microsoft.Network/networkInterfaces") {
      std::string ip =
          id.substr(0, id.find("/providers/")) + "/providers/Microsoft.Network/publicIPAddresses/" +
          r["name"].get<std::string>().substr(0, r["name"].get<std::string>().size() - 5) +
          "PublicIP";
      shown["properties"] = {
          {"ipConfigurations",
           Json::array(
               {{{"name", "ipconfig1"}, {"properties", {{"publicIPAddress", {{"id", ip}}}}}}})}};
    }
    return Print(p, shown);
  }
  return ResourceNotFound(id);
}

// Only leftovers can be deleted; a live VM or one of its computed resources is reported not found.
// Ids are handled in order, and the first missing one stops with exit 3 after the earlier ones are
// already removed. Giving no --ids succeeds without any change.
Outcome ResourceDelete(Context& c, const Parsed& p) {
  for (const auto& id : p.All("--ids")) {
    Json& left = c.state["leftovers"];
    bool found = false;
    // When there are no leftovers yet, the is_array test skips the search and the id is reported
    // not found.
    for (size_t i = 0; left.is_array() && i < left.size(); ++i) {
      if (Lower(left[i]["id"].get<std::string>()) == Lower(id)) {
        left.erase(i);
        found = true;
        break;
      }
    }
    if (!found) {
      return ResourceNotFound(id);
    }
  }
  return Ok("");
}

}  // namespace skerrymoor::cloudsim::az
