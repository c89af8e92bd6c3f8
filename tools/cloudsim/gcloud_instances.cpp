// gcloud: instances (list, create, delete, start, stop) and firewall rules.
#include <filesystem>
#include <string>

#include "cloudsim/gcloud_internal.h"
#include "cloudsim/state.h"

namespace skerrymoor::cloudsim::gcloud {
namespace {

// Arm machine types are recognized by name prefix only; InstancesCreate compares this with the
// image's architecture.
bool ArmType(const std::string& t) {
  return t.rfind("t2a-", 0) == 0 || t.rfind("c4a-", 0) == 0 || t.rfind("n4a-", 0) == 0;
}

// Renders a stored instance entry as a Compute resource. The external access config appears only
// while the status is RUNNING and a natIP is stored, so PROVISIONING, STAGING, STOPPING and
// TERMINATED instances show no external address. A startup script is shown as "..." rather than
// its content. The internal IP's last octet uses the same NumericId expression as the create
// output, so both agree.
Json InstanceJson(Context& c, const Json& in) {
  std::string project = in["project"].get<std::string>(), zone = in["zone"].get<std::string>();
  std::string name = in["name"].get<std::string>();
  Json access = Json::array();
  if (in["status"] == "RUNNING" && !in.value("natIP", "").empty()) {
    access.push_back(Json{{"kind", "compute#accessConfig"},
                          {"name", "External NAT"},
                          {"natIP", in["natIP"]},
                          {"networkTier", "PREMIUM"},
                          {"type", "ONE_TO_ONE_NAT"}});
  }
  Json metadata = Json::array();
  if (!in.value("sshKeys", "").empty()) {
    metadata.push_back(Json{{"key", "ssh-keys"}, {"value", in["sshKeys"]}});
  }
  if (in.value("startupScript", false)) {
    metadata.push_back(Json{{"key", "startup-script"}, {"value", "..."}});
  }
  (void)c;
  return Json{
      {"creationTimestamp", in.value("created", "2026-11-28T10:00:00.000-08:00")},
      {"id", std::to_string(
                 NumericId(project + zone + name, 1000000000000000000LL, 999999999999999999LL))},
      {"kind", "compute#instance"},
      {"machineType",
       kApi + project + "/zones/" + zone + "/machineTypes/" + in["machineType"].get<std::string>()},
      {"metadata", {{"items", metadata}}},
      {"name", name},
      {"networkInterfaces",
       Json::array({Json{{"accessConfigs", access},
                         {"name", "nic0"},
                         {"network", kApi + project + "/global/networks/default"},
                         {"networkIP", "10.128.0." + std::to_string(NumericId(name, 2, 250))}}})},
      {"selfLink", kApi + project + "/zones/" + zone + "/instances/" + name},
      {"status", in["status"]},
      {"tags", {{"items", in.value("tags", Json::array())}}},
      {"zone", kApi + project + "/zones/" + zone}};
}

// An instance is identified by its project, zone and name. The mutable pointer aims into c.state,
// and any push_back or erase on instances invalidates it.
Json* FindInstance(Context& c, const std::string& project, const std::string& zone,
                   const std::string& name) {
  for (auto& in : c.state["instances"]) {
    if (in["project"] == project && in["zone"] == zone && in["name"] == name) {
      return &in;
    }
  }
  return nullptr;
}

Outcome NotFound(Context& c, const std::string& project, const std::string& zone,
                 const std::string& name) {
  return Error(c, "Could not fetch resource:\n - The resource 'projects/" + project + "/zones/" +
                      zone + "/instances/" + name + "' was not found");
}

}  // namespace

// Each entry is rendered before Settle is applied to it, so whatever Settle changes does not show
// in this listing's record.
Outcome InstancesList(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  if (auto bad = CheckCompute(c, project)) {
    return *bad;
  }
  if (auto partial = ListingFault(c, p)) {
    return *partial;
  }
  Json records = Json::array();
  for (auto& in : c.state["instances"]) {
    if (in["project"] != project) {
      continue;
    }
    records.push_back(InstanceJson(c, in));
    Settle(in);
  }
  return Print(c, p, records, "name,zone,machineType,status");
}

Outcome InstancesCreate(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  if (auto bad = CheckCompute(c, project)) {
    return *bad;
  }
  // positional[0] is the instance name, and the machine type defaults to n1-standard-1.
  std::string name = p.positional[0], zone = p.Get("--zone"),
              type = p.Get("--machine-type", "n1-standard-1");
  // The checks run in this order: zone given, zone known, type exists and is offered in the
  // region, image family found, architecture matches, name unused. Each failure returns before the
  // state changes.
  if (zone.empty()) {
    return Error(c, "Underspecified resource [" + name + "]. Specify the [--zone] flag.");
  }
  std::string region = RegionOfZone(c, zone);
  if (region.empty()) {
    return Error(c, "Could not fetch resource:\n - Invalid value for field 'resource.zone': '" +
                        zone + "'. Unknown zone.");
  }
  const Json* t = FindType(c, type);
  if (!t || !TypeInRegion(c, type, region)) {
    return Error(c,
                 "Could not fetch resource:\n - Invalid value for field 'resource.machineType': "
                 "'zones/" +
                     zone + "/machineTypes/" + type + "'. Machine type with name '" + type +
                     "' does not exist in zone '" + zone + "'.");
  }
  // The image project defaults to the instance's project. An empty --image-family skips the lookup
  // and is reported as a family that was not found.
  std::string family = p.Get("--image-family"), imageProject = p.Get("--image-project", project);
  const Json* img = family.empty() ? nullptr : FindFamily(c, imageProject, family);
  if (!img) {
    return Error(c, "Could not fetch resource:\n - The resource 'projects/" + imageProject +
                        "/global/images/family/" + family + "' was not found");
  }
  // ARM64 images must go with Arm machine types and any other architecture with non-Arm types.
  // Example: an ARM64 family on n1-standard-1 is rejected, and the error names both architectures.
  bool armImage = (*img)["architecture"] == "ARM64";
  if (armImage != ArmType(type)) {
    return Error(c,
                 "Could not fetch resource:\n - Invalid resource usage: 'Requested boot disk "
                 "architecture (" +
                     (*img)["architecture"].get<std::string>() +
                     ") is not compatible with machine type architecture (" +
                     std::string(ArmType(type) ? "ARM64" : "X86_64") + ").'.");
  }
  if (FindInstance(c, project, zone, name)) {
    return Error(c, "Could not fetch resource:\n - The resource 'projects/" + project + "/zones/" +
                        zone + "/instances/" + name + "' already exists");
  }
  bool script = false;
  // Each value must be key=path, and only the file's existence is checked; its contents are never
  // read. startupScript is set when any key is "startup-script".
  for (const auto& m : p.All("--metadata-from-file")) {
    size_t eq = m.find('=');
    if (eq == std::string::npos) {
      return Error(c, "argument --metadata-from-file: Bad syntax for dict arg: [" + m + "].");
    }
    std::string path = m.substr(eq + 1);
    if (!std::filesystem::exists(path)) {
      return Error(c, "Unable to read file [" + path + "]: [Errno 2] No such file or directory: '" +
                          path + "'");
    }
    script = script || m.substr(0, eq) == "startup-script";
  }
  std::string sshKeys;
  // Only ssh-keys entries are kept, and a later one replaces an earlier one; substr(9) skips
  // "ssh-keys=". Other --metadata keys are ignored.
  for (const auto& m : p.All("--metadata")) {
    if (m.rfind("ssh-keys=", 0) == 0) {
      sshKeys = m.substr(9);
    }
  }
  Json tags = Json::array();
  // Tags split on commas across repeated flags, the same way as --zones in MachineTypes.
  for (const auto& t2 : p.All("--tags")) {
    size_t start = 0;
    for (;;) {
      size_t comma = t2.find(',', start);
      tags.push_back(t2.substr(start, comma - start));
      if (comma == std::string::npos) {
        break;
      }
      start = comma + 1;
    }
  }
  // The external IP comes from FakeIPv4 keyed on "gcp", project, zone and name, and the create
  // output reuses it.
  std::string ip = FakeIPv4("gcp" + project + zone + name);
  c.state["instances"].push_back(Json{{"name", name},
                                      {"zone", zone},
                                      {"machineType", type},
                                      {"status", "PROVISIONING"},
                                      {"natIP", ip},
                                      {"project", project},
                                      {"image", family},
                                      {"tags", tags},
                                      {"sshKeys", sshKeys},
                                      {"startupScript", script},
                                      {"created", NextTimestamp(c.document)}});
  // The entry is stored as PROVISIONING, and BeginTransition registers RUNNING as its target
  // status. The printed table already says RUNNING.
  BeginTransition(c.document, c.state["instances"].back(), Json{{"status", "RUNNING"}});
  Outcome o = Ok("NAME  ZONE  MACHINE_TYPE  PREEMPTIBLE  INTERNAL_IP  EXTERNAL_IP  STATUS\n" +
                 name + "  " + zone + "  " + type + "       10.128.0." +
                 std::to_string(NumericId(name, 2, 250)) + "  " + ip + "  RUNNING\n");
  // The stdout table is built by hand with an empty PREEMPTIBLE column; the Created line goes to
  // stderr.
  o.err =
      "Created [" + std::string(kApi) + project + "/zones/" + zone + "/instances/" + name + "].\n";
  return o;
}

Outcome InstancesDelete(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  if (auto bad = CheckCompute(c, project)) {
    return *bad;
  }
  std::string zone = p.Get("--zone");
  Json& all = c.state["instances"];
  // Every name is checked before anything is removed, so one missing name leaves all instances in
  // place. The zone comes from --zone alone.
  for (const auto& name : p.positional) {
    if (!FindInstance(c, project, zone, name)) {
      return NotFound(c, project, zone, name);
    }
  }
  std::string err;
  for (const auto& name : p.positional) {
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i]["project"] == project && all[i]["zone"] == zone && all[i]["name"] == name) {
        // Erasing shifts later indexes, so the loop stops at the first match for each name.
        all.erase(i);
        break;
      }
    }
    err += "Deleted [" + std::string(kApi) + project + "/zones/" + zone + "/instances/" + name +
           "].\n";
  }
  // Deletion messages go to stderr and stdout stays empty.
  return Outcome{0, "", err};
}

Outcome InstancesPower(Context& c, const Parsed& p, bool start) {
  std::string project = ProjectOf(c, p);
  if (auto bad = CheckCompute(c, project)) {
    return *bad;
  }
  std::string zone = p.Get("--zone");
  std::string err;
  // Names are handled in order; a missing name returns NotFound after the earlier names have
  // already been changed.
  for (const auto& name : p.positional) {
    Json* in = FindInstance(c, project, zone, name);
    if (!in) {
      return NotFound(c, project, zone, name);
    }
    // The pending field is dropped before the new transition starts. The status moves to STAGING
    // or STOPPING, with RUNNING or TERMINATED as the target.
    in->erase("pending");
    (*in)["status"] = start ? "STAGING" : "STOPPING";
    BeginTransition(c.document, *in, Json{{"status", start ? "RUNNING" : "TERMINATED"}});
    err += "Updated [" + std::string(kApi) + project + "/zones/" + zone + "/instances/" + name +
           "].\n";
    err += std::string(start ? "Starting" : "Stopping") + " instance(s) " + name + "...done.\n";
  }
  return Outcome{0, "", err};
}

Outcome FirewallCreate(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  if (auto bad = CheckCompute(c, project)) {
    return *bad;
  }
  std::string name = p.positional[0];
  // Rule names must be unique per project, and --rules is required. Flag values are stored as
  // given, with direction defaulting to INGRESS and action to ALLOW.
  for (const auto& f : c.state["firewallRules"]) {
    if (f["project"] == project && f["name"] == name) {
      return Error(c, "Could not fetch resource:\n - The resource 'projects/" + project +
                          "/global/firewalls/" + name + "' already exists");
    }
  }
  std::string rules = p.Get("--rules");
  if (rules.empty()) {
    return Error(c, "argument --rules: Must be specified.");
  }
  c.state["firewallRules"].push_back(Json{{"project", project},
                                          {"name", name},
                                          {"direction", p.Get("--direction", "INGRESS")},
                                          {"action", p.Get("--action", "ALLOW")},
                                          {"rules", rules},
                                          {"sourceRanges", p.Get("--source-ranges")},
                                          {"targetTags", p.Get("--target-tags")},
                                          {"description", p.Get("--description")}});
  // The printed priority is always 1000, and the rules string is shown in the ALLOW column.
  Outcome o =
      Ok("NAME  NETWORK  DIRECTION  PRIORITY  ALLOW  DENY  DISABLED\n" + name + "  default  " +
         p.Get("--direction", "INGRESS") + "  1000  " + rules + "        False\n");
  o.err = "Creating firewall...\nCreated [" + std::string(kApi) + project + "/global/firewalls/" +
          name + "].\nCreating firewall...done.\n";
  return o;
}

Outcome FirewallList(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  if (auto bad = CheckCompute(c, project)) {
    return *bad;
  }
  Json records = Json::array();
  for (const auto& f : c.state["firewallRules"]) {
    if (f["project"] != project) {
      continue;
    }
    std::string rule = f["rules"].get<std::string>();
    // "tcp:22" gives IPProtocol tcp with ports ["22"]. Without a colon, e.g. "icmp", the whole
    // string is the protocol and ports is [""].
    size_t colon = rule.find(':');
    records.push_back(Json{
        {"allowed",
         Json::array({Json{
             {"IPProtocol", rule.substr(0, colon)},
             {"ports", Json::array({colon == std::string::npos ? "" : rule.substr(colon + 1)})}}})},
        {"description", f["description"]},
        {"direction", f["direction"]},
        {"name", f["name"]},
        {"sourceRanges", Json::array({f["sourceRanges"]})},
        {"targetTags", Json::array({f["targetTags"]})}});
  }
  return Print(c, p, records, "name,direction");
}

Outcome FirewallDelete(Context& c, const Parsed& p) {
  // There is no Compute check here; the first rule matching project and name is removed, and no
  // match gives a not-found error.
  std::string project = ProjectOf(c, p);
  Json& all = c.state["firewallRules"];
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i]["project"] == project && all[i]["name"] == p.positional[0]) {
      all.erase(i);
      return Outcome{0, "",
                     "Deleted [" + std::string(kApi) + project + "/global/firewalls/" +
                         p.positional[0] + "].\n"};
    }
  }
  return Error(c, "Could not fetch resource:\n - The resource 'projects/" + project +
                      "/global/firewalls/" + p.positional[0] + "' was not found");
}

}  // namespace skerrymoor::cloudsim::gcloud
