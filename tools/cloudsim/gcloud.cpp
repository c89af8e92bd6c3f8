// The simulated Google Cloud CLI: auth, config, projects, services and the
// compute commands, with "--filter" and "--format=json|value(...)".
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "cloudsim/providers.h"
#include "cloudsim/state.h"
#include "platform/files.h"

namespace skerrymoor::cloudsim {
namespace {

const char* kApi = "https://www.googleapis.com/compute/v1/projects/";

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

const std::vector<Flag> kGlobal = {{"--format", 1}, {"--quiet", 0}, {"-q", 0}, {"--project", 1},
                                   {"--verbosity", 1}, {"--account", 1}};

// The failing command as the tool names it: "gcloud.compute.instances.list".
std::string g_group = "gcloud";

std::string Group(const Context&) { return g_group; }

Outcome Error(const Context& c, const std::string& text) {
  return Fail(1, "ERROR: (" + Group(c) + ") " + text);
}

Json Path(const Json& record, const std::string& key) {
  const Json* cur = &record;
  size_t start = 0;
  for (;;) {
    size_t dot = key.find('.', start);
    std::string part = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!cur->is_object() || !cur->contains(part)) return nullptr;
    cur = &(*cur)[part];
    if (dot == std::string::npos) return *cur;
    start = dot + 1;
  }
}

bool TermMatches(const Json& value, char op, const std::string& pattern) {
  if (value.is_array()) {
    for (const auto& v : value) {
      if (TermMatches(v, op, pattern)) return true;
    }
    return false;
  }
  std::string text = value.is_string() ? value.get<std::string>() : value.is_null() ? "" : value.dump();
  if (op == '=') return Lower(text) == Lower(pattern);
  if (op == '!') return Lower(text) != Lower(pattern);
  return Lower(text).find(Lower(pattern)) != std::string::npos;  // ':' "has"
}

// The subset of the filter language our command lines use: terms joined by AND
// (or blanks), each "key:value", "key:(v1 v2)", "key=value" or "key!=value".
std::optional<bool> FilterMatches(const std::string& filter, const Json& record) {
  std::vector<std::string> terms;
  std::string cur;
  int depth = 0;
  for (char ch : filter + " ") {
    if (ch == '(') ++depth;
    if (ch == ')') --depth;
    if (ch == ' ' && depth == 0) {
      if (!cur.empty() && cur != "AND") terms.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  for (const auto& t : terms) {
    size_t pos = t.find_first_of(":=!");
    if (pos == std::string::npos || pos == 0) return std::nullopt;
    char op = t[pos];
    std::string key = t.substr(0, pos);
    std::string rest = t.substr(pos + (op == '!' ? 2 : 1));
    std::vector<std::string> options;
    if (!rest.empty() && rest.front() == '(' && rest.back() == ')') {
      std::string inner = rest.substr(1, rest.size() - 2), word;
      for (char ch : inner + " ") {
        if (ch == ' ') {
          if (!word.empty() && word != "OR") options.push_back(word);
          word.clear();
        } else {
          word += ch;
        }
      }
    } else {
      options.push_back(rest);
    }
    Json value = Path(record, key);
    bool any = false;
    for (const auto& o : options) any = any || TermMatches(value, op, o);
    if (!any) return false;
  }
  return true;
}

std::string ValueOf(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array()) {
    std::string out;
    for (const auto& e : v) out += (out.empty() ? "" : ";") + ValueOf(e);
    return out;
  }
  return v.dump();
}

// Filters the records and prints them in the requested format.
Outcome Print(const Context& c, const Parsed& p, const Json& records, const std::string& defaultColumns) {
  Json kept = Json::array();
  for (const auto& r : records) {
    if (p.Has("--filter")) {
      auto m = FilterMatches(p.Get("--filter"), r);
      if (!m) return Error(c, "Invalid value for [--filter]: " + p.Get("--filter"));
      if (!*m) continue;
    }
    kept.push_back(r);
  }
  std::string format = p.Get("--format", "table(" + defaultColumns + ")");
  if (format == "json") return Ok(PrettyJson(kept));
  bool value = format.rfind("value(", 0) == 0, table = format.rfind("table(", 0) == 0;
  if ((value || table) && format.back() == ')') {
    std::vector<std::string> keys;
    std::string inner = format.substr(6, format.size() - 7), k;
    for (char ch : inner + ",") {
      if (ch == ',') {
        keys.push_back(k);
        k.clear();
      } else {
        k += ch;
      }
    }
    std::string out;
    if (table && !kept.empty()) {
      for (size_t i = 0; i < keys.size(); ++i) {
        std::string head = keys[i].substr(keys[i].rfind('.') + 1);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char ch) { return std::toupper(ch); });
        out += (i ? "  " : "") + head;
      }
      out += "\n";
    }
    for (const auto& r : kept) {
      for (size_t i = 0; i < keys.size(); ++i) {
        std::string v = ValueOf(Path(r, keys[i]));
        if (table && v.find('/') != std::string::npos) v = v.substr(v.rfind('/') + 1);
        out += (i ? (value ? "\t" : "  ") : "") + v;
      }
      out += "\n";
    }
    Outcome o = Ok(out);
    if (kept.empty() && table) o.err = "Listed 0 items.\n";
    return o;
  }
  return Error(c, "Invalid value for [--format]: " + format);
}

bool SignedInCommand(const std::string& path) {
  return path.rfind("auth", 0) != 0 && path.rfind("config", 0) != 0 && path != "version";
}

std::string ProjectOf(Context& c, const Parsed& p) { return p.Get("--project", c.state.value("project", "")); }

const Json* FindProject(Context& c, const std::string& id) {
  for (const auto& pr : c.state["projects"]) {
    if (pr["projectId"] == id) return &pr;
  }
  return nullptr;
}

bool ImageProject(Context& c, const std::string& project) {
  for (const auto& i : c.state["images"]) {
    if (i["project"] == project) return true;
  }
  return false;
}

// Compute commands need a project that exists and has the Compute Engine API on.
std::optional<Outcome> CheckCompute(Context& c, const std::string& project) {
  if (project.empty()) return Error(c, "The required property [project] is not currently set.\nIt can be set "
                                       "on a per-command basis by re-running your command with the [--project] "
                                       "flag.\n\nYou may set it for your current workspace by running:\n\n"
                                       "  $ gcloud config set project VALUE");
  const Json* pr = FindProject(c, project);
  if (!pr) {
    return Error(c, "Some requests did not succeed:\n - Failed to find project " + project);
  }
  for (const auto& e : c.state["computeEnabled"]) {
    if (e == project) return std::nullopt;
  }
  return Error(c, "Some requests did not succeed:\n - Compute Engine API has not been used in project " +
                      (*pr)["projectNumber"].get<std::string>() +
                      " before or it is disabled. Enable it by visiting "
                      "https://console.developers.google.com/apis/api/compute.googleapis.com/overview?project=" +
                      (*pr)["projectNumber"].get<std::string>() + " then retry.");
}

std::string RegionOfZone(Context& c, const std::string& zone) {
  for (const auto& r : c.state["regions"]) {
    for (const auto& z : r["zones"]) {
      if (z == zone) return r["name"].get<std::string>();
    }
  }
  return "";
}

bool TypeInRegion(Context& c, const std::string& type, const std::string& region) {
  for (const auto& [prefix, regions] : c.state["regionalTypes"].items()) {
    if (type.rfind(prefix, 0) == 0) {
      return std::find(regions.begin(), regions.end(), region) != regions.end();
    }
  }
  return true;
}

const Json* FindType(Context& c, const std::string& name) {
  for (const auto& t : c.state["machineTypes"]) {
    if (t["name"] == name) return &t;
  }
  return nullptr;
}

const Json* FindFamily(Context& c, const std::string& project, const std::string& family) {
  for (const auto& i : c.state["images"]) {
    if (i["project"] == project && i["family"] == family) return &i;
  }
  return nullptr;
}

bool ArmType(const std::string& t) {
  return t.rfind("t2a-", 0) == 0 || t.rfind("c4a-", 0) == 0 || t.rfind("n4a-", 0) == 0;
}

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

Json InstanceJson(Context& c, const Json& in) {
  std::string project = in["project"].get<std::string>(), zone = in["zone"].get<std::string>();
  std::string name = in["name"].get<std::string>();
  Json access = Json::array();
  if (in["status"] == "RUNNING" && !in.value("natIP", "").empty()) {
    access.push_back(Json{{"kind", "compute#accessConfig"}, {"name", "External NAT"}, {"natIP", in["natIP"]},
                          {"networkTier", "PREMIUM"}, {"type", "ONE_TO_ONE_NAT"}});
  }
  Json metadata = Json::array();
  if (!in.value("sshKeys", "").empty()) metadata.push_back(Json{{"key", "ssh-keys"}, {"value", in["sshKeys"]}});
  if (in.value("startupScript", false)) metadata.push_back(Json{{"key", "startup-script"}, {"value", "..."}});
  (void)c;
  return Json{{"creationTimestamp", in.value("created", "2026-11-28T10:00:00.000-08:00")},
              {"id", std::to_string(NumericId(project + zone + name, 1000000000000000000LL, 999999999999999999LL))},
              {"kind", "compute#instance"},
              {"machineType", kApi + project + "/zones/" + zone + "/machineTypes/" +
                                  in["machineType"].get<std::string>()},
              {"metadata", {{"items", metadata}}},
              {"name", name},
              {"networkInterfaces",
               Json::array({Json{{"accessConfigs", access}, {"name", "nic0"},
                                 {"network", kApi + project + "/global/networks/default"},
                                 {"networkIP", "10.128.0." + std::to_string(NumericId(name, 2, 250))}}})},
              {"selfLink", kApi + project + "/zones/" + zone + "/instances/" + name},
              {"status", in["status"]},
              {"tags", {{"items", in.value("tags", Json::array())}}},
              {"zone", kApi + project + "/zones/" + zone}};
}

Json* FindInstance(Context& c, const std::string& project, const std::string& zone, const std::string& name) {
  for (auto& in : c.state["instances"]) {
    if (in["project"] == project && in["zone"] == zone && in["name"] == name) return &in;
  }
  return nullptr;
}

Outcome NotFound(Context& c, const std::string& project, const std::string& zone, const std::string& name) {
  return Error(c, "Could not fetch resource:\n - The resource 'projects/" + project + "/zones/" + zone +
                      "/instances/" + name + "' was not found");
}

Outcome AuthList(Context& c, const Parsed& p) {
  Json records = Json::array();
  if (c.state.value("signedIn", false)) {
    records.push_back(Json{{"account", c.state["account"]}, {"status", "ACTIVE"}});
  }
  Outcome o = Print(c, p, records, "status,account");
  if (records.empty()) {
    o.out.clear();
    o.err = "No credentialed accounts.\n\nTo login, run:\n  $ gcloud auth login `ACCOUNT`\n\n";
  }
  return o;
}

Outcome ConfigGet(Context& c, const Parsed& p) {
  std::string key = p.positional[0];
  std::string v;
  if (key == "project" || key == "core/project") v = c.state.value("project", "");
  else if (key == "account" || key == "core/account") v = c.state.value("signedIn", false) ? c.state.value("account", "") : "";
  else if (key == "compute/region" || key == "compute/zone") v = c.state.value(key, "");
  else return Error(c, "Section [" + key + "] has no property.");
  if (v.empty()) return Outcome{0, "", "(unset)\n"};
  return Ok(v + "\n");
}

Outcome ConfigSet(Context& c, const Parsed& p) {
  std::string key = p.positional[0], value = p.positional[1];
  if (key != "project" && key != "core/project" && key != "compute/region" && key != "compute/zone") {
    return Error(c, "Section [" + key + "] has no property.");
  }
  std::string stored = key == "core/project" ? "project" : key;
  c.state[stored] = value;
  std::string err = "Updated property [" + std::string(key == "project" ? "core/project" : key) + "].\n";
  if (stored == "project" && !FindProject(c, value)) {
    err = "WARNING: [" + c.state.value("account", std::string()) + "] does not have permission to access "
          "projects instance [" + value + "] (or it may not exist): The caller does not have permission. "
          "This command is authenticated as " + c.state.value("account", std::string()) + " which is the "
          "active account specified by the [core/account] property\n" + err;
  }
  return Outcome{0, "", err};
}

Outcome ProjectsList(Context& c, const Parsed& p) {
  Json records = Json::array();
  for (const auto& pr : c.state["projects"]) {
    records.push_back(Json{{"createTime", "2024-03-02T10:11:12.345Z"}, {"lifecycleState", "ACTIVE"},
                           {"name", pr["name"]}, {"projectId", pr["projectId"]},
                           {"projectNumber", pr["projectNumber"]}});
  }
  return Print(c, p, records, "projectId,name,projectNumber");
}

Outcome ServicesList(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  const Json* pr = FindProject(c, project);
  if (!pr) {
    return Error(c, "PERMISSION_DENIED: Permission denied to list services for consumer container [projects/" +
                        project + "]");
  }
  Json records = Json::array();
  auto add = [&](const std::string& name, const std::string& title) {
    records.push_back(Json{{"config", {{"name", name}, {"title", title}}},
                           {"name", "projects/" + (*pr)["projectNumber"].get<std::string>() + "/services/" + name},
                           {"parent", "projects/" + (*pr)["projectNumber"].get<std::string>()},
                           {"state", "ENABLED"}});
  };
  add("oslogin.googleapis.com", "Cloud OS Login API");
  for (const auto& e : c.state["computeEnabled"]) {
    if (e == project) add("compute.googleapis.com", "Compute Engine API");
  }
  return Print(c, p, records, "config.name,config.title");
}

Outcome ServicesEnable(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  if (!FindProject(c, project)) {
    return Error(c, "PERMISSION_DENIED: Permission denied to enable service [" + p.positional[0] + "]");
  }
  if (p.positional[0] != "compute.googleapis.com") {
    return Outcome{0, "", "Operation \"operations/acat.p2-0000\" finished successfully.\n"};
  }
  bool on = false;
  for (const auto& e : c.state["computeEnabled"]) on = on || e == project;
  if (!on) c.state["computeEnabled"].push_back(project);
  return Outcome{0, "", "Operation \"operations/acf.p2-418276420911-5e1d\" finished successfully.\n"};
}

Outcome ZonesList(Context& c, const Parsed& p) {
  if (auto bad = CheckCompute(c, ProjectOf(c, p))) return *bad;
  Json records = Json::array();
  std::string project = ProjectOf(c, p);
  for (const auto& r : c.state["regions"]) {
    for (const auto& z : r["zones"]) {
      records.push_back(Json{{"description", z}, {"kind", "compute#zone"}, {"name", z},
                             {"region", kApi + project + "/regions/" + r["name"].get<std::string>()},
                             {"selfLink", kApi + project + "/zones/" + z.get<std::string>()},
                             {"status", "UP"}});
    }
  }
  return Print(c, p, records, "name,region,status");
}

Outcome RegionsList(Context& c, const Parsed& p) {
  if (auto bad = CheckCompute(c, ProjectOf(c, p))) return *bad;
  std::string project = ProjectOf(c, p);
  Json records = Json::array();
  for (const auto& r : c.state["regions"]) {
    Json zones = Json::array();
    for (const auto& z : r["zones"]) zones.push_back(kApi + project + "/zones/" + z.get<std::string>());
    std::string name = r["name"].get<std::string>();
    records.push_back(Json{{"description", name}, {"id", std::to_string(NumericId(name, 1000, 9000))},
                           {"kind", "compute#region"}, {"name", name},
                           {"selfLink", kApi + project + "/regions/" + name}, {"status", "UP"},
                           {"zones", zones}});
  }
  return Print(c, p, records, "name,status");
}

Outcome MachineTypes(Context& c, const Parsed& p) {
  if (auto bad = CheckCompute(c, ProjectOf(c, p))) return *bad;
  std::vector<std::string> zones;
  for (const auto& z : p.All("--zones")) {
    size_t start = 0;
    for (;;) {
      size_t comma = z.find(',', start);
      zones.push_back(z.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (zones.empty()) {
    for (const auto& r : c.state["regions"]) {
      for (const auto& z : r["zones"]) zones.push_back(z.get<std::string>());
    }
  }
  std::string project = ProjectOf(c, p);
  Json records = Json::array();
  for (const auto& zone : zones) {
    std::string region = RegionOfZone(c, zone);
    if (region.empty()) {
      return Error(c, "Some requests did not succeed:\n - Invalid value for field 'zone': '" + zone +
                          "'. Unknown zone.");
    }
    for (const auto& t : c.state["machineTypes"]) {
      std::string name = t["name"].get<std::string>();
      if (!TypeInRegion(c, name, region)) continue;
      double gb = t["memoryMb"].get<int>() / 1024.0;
      char desc[96];
      std::snprintf(desc, sizeof desc, "%d vCPU%s, %g GB RAM", t["guestCpus"].get<int>(),
                    t["guestCpus"].get<int>() == 1 ? "" : "s", gb);
      records.push_back(Json{{"description", desc}, {"guestCpus", t["guestCpus"]},
                             {"id", std::to_string(NumericId(name, 100000, 900000))},
                             {"imageSpaceGb", 0}, {"isSharedCpu", t["isSharedCpu"]},
                             {"kind", "compute#machineType"}, {"maximumPersistentDisks", 128},
                             {"maximumPersistentDisksSizeGb", "263168"}, {"memoryMb", t["memoryMb"]},
                             {"name", name},
                             {"selfLink", kApi + project + "/zones/" + zone + "/machineTypes/" + name},
                             {"zone", zone}});
    }
  }
  return Print(c, p, records, "name,zone,guestCpus,memoryMb");
}

Outcome ImagesList(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  if (!ImageProject(c, project)) {
    if (auto bad = CheckCompute(c, project)) return *bad;
  }
  Json records = Json::array();
  for (const auto& i : c.state["images"]) {
    if (i["project"] == project) records.push_back(ImageJson(i));
  }
  return Print(c, p, records, "name,family,status");
}

Outcome DescribeFamily(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p), family = p.positional[0];
  const Json* i = FindFamily(c, project, family);
  if (!i) {
    return Error(c, "Could not fetch resource:\n - The resource 'projects/" + project + "/global/images/family/" +
                        family + "' was not found");
  }
  Json one = Json::array({ImageJson(*i)});
  Outcome o = Print(c, p, one, "name,family,status");
  if (p.Get("--format") == "json" && o.exitCode == 0) o.out = PrettyJson(one[0]);
  return o;
}

Outcome InstancesList(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  if (auto bad = CheckCompute(c, project)) return *bad;
  Json records = Json::array();
  for (auto& in : c.state["instances"]) {
    if (in["project"] != project) continue;
    records.push_back(InstanceJson(c, in));
    Settle(in);
  }
  return Print(c, p, records, "name,zone,machineType,status");
}

Outcome InstancesCreate(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  if (auto bad = CheckCompute(c, project)) return *bad;
  std::string name = p.positional[0], zone = p.Get("--zone"), type = p.Get("--machine-type", "n1-standard-1");
  if (zone.empty()) return Error(c, "Underspecified resource [" + name + "]. Specify the [--zone] flag.");
  std::string region = RegionOfZone(c, zone);
  if (region.empty()) {
    return Error(c, "Could not fetch resource:\n - Invalid value for field 'resource.zone': '" + zone +
                        "'. Unknown zone.");
  }
  const Json* t = FindType(c, type);
  if (!t || !TypeInRegion(c, type, region)) {
    return Error(c, "Could not fetch resource:\n - Invalid value for field 'resource.machineType': "
                    "'zones/" + zone + "/machineTypes/" + type + "'. Machine type with name '" + type +
                    "' does not exist in zone '" + zone + "'.");
  }
  std::string family = p.Get("--image-family"), imageProject = p.Get("--image-project", project);
  const Json* img = family.empty() ? nullptr : FindFamily(c, imageProject, family);
  if (!img) {
    return Error(c, "Could not fetch resource:\n - The resource 'projects/" + imageProject +
                        "/global/images/family/" + family + "' was not found");
  }
  bool armImage = (*img)["architecture"] == "ARM64";
  if (armImage != ArmType(type)) {
    return Error(c, "Could not fetch resource:\n - Invalid resource usage: 'Requested boot disk architecture (" +
                        (*img)["architecture"].get<std::string>() +
                        ") is not compatible with machine type architecture (" +
                        std::string(ArmType(type) ? "ARM64" : "X86_64") + ").'.");
  }
  if (FindInstance(c, project, zone, name)) {
    return Error(c, "Could not fetch resource:\n - The resource 'projects/" + project + "/zones/" + zone +
                        "/instances/" + name + "' already exists");
  }
  bool script = false;
  for (const auto& m : p.All("--metadata-from-file")) {
    size_t eq = m.find('=');
    if (eq == std::string::npos) return Error(c, "argument --metadata-from-file: Bad syntax for dict arg: [" + m + "].");
    std::string path = m.substr(eq + 1);
    if (!std::filesystem::exists(path)) {
      return Error(c, "Unable to read file [" + path + "]: [Errno 2] No such file or directory: '" + path + "'");
    }
    script = script || m.substr(0, eq) == "startup-script";
  }
  std::string sshKeys;
  for (const auto& m : p.All("--metadata")) {
    if (m.rfind("ssh-keys=", 0) == 0) sshKeys = m.substr(9);
  }
  Json tags = Json::array();
  for (const auto& t2 : p.All("--tags")) {
    size_t start = 0;
    for (;;) {
      size_t comma = t2.find(',', start);
      tags.push_back(t2.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  std::string ip = FakeIPv4("gcp" + project + zone + name);
  c.state["instances"].push_back(Json{{"name", name}, {"zone", zone}, {"machineType", type},
                                      {"status", "PROVISIONING"}, {"natIP", ip}, {"project", project},
                                      {"image", family}, {"tags", tags}, {"sshKeys", sshKeys},
                                      {"startupScript", script}, {"created", NextTimestamp(c.document)}});
  BeginTransition(c.document, c.state["instances"].back(), Json{{"status", "RUNNING"}});
  Outcome o = Ok("NAME  ZONE  MACHINE_TYPE  PREEMPTIBLE  INTERNAL_IP  EXTERNAL_IP  STATUS\n" + name + "  " + zone +
                 "  " + type + "       10.128.0." + std::to_string(NumericId(name, 2, 250)) + "  " + ip +
                 "  RUNNING\n");
  o.err = "Created [" + std::string(kApi) + project + "/zones/" + zone + "/instances/" + name + "].\n";
  return o;
}

Outcome InstancesDelete(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  if (auto bad = CheckCompute(c, project)) return *bad;
  std::string zone = p.Get("--zone");
  Json& all = c.state["instances"];
  for (const auto& name : p.positional) {
    if (!FindInstance(c, project, zone, name)) return NotFound(c, project, zone, name);
  }
  std::string err;
  for (const auto& name : p.positional) {
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i]["project"] == project && all[i]["zone"] == zone && all[i]["name"] == name) {
        all.erase(i);
        break;
      }
    }
    err += "Deleted [" + std::string(kApi) + project + "/zones/" + zone + "/instances/" + name + "].\n";
  }
  return Outcome{0, "", err};
}

Outcome InstancesPower(Context& c, const Parsed& p, bool start) {
  std::string project = ProjectOf(c, p);
  if (auto bad = CheckCompute(c, project)) return *bad;
  std::string zone = p.Get("--zone");
  std::string err;
  for (const auto& name : p.positional) {
    Json* in = FindInstance(c, project, zone, name);
    if (!in) return NotFound(c, project, zone, name);
    in->erase("pending");
    (*in)["status"] = start ? "STAGING" : "STOPPING";
    BeginTransition(c.document, *in, Json{{"status", start ? "RUNNING" : "TERMINATED"}});
    err += "Updated [" + std::string(kApi) + project + "/zones/" + zone + "/instances/" + name + "].\n";
    err += std::string(start ? "Starting" : "Stopping") + " instance(s) " + name + "...done.\n";
  }
  return Outcome{0, "", err};
}

Outcome FirewallCreate(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  if (auto bad = CheckCompute(c, project)) return *bad;
  std::string name = p.positional[0];
  for (const auto& f : c.state["firewallRules"]) {
    if (f["project"] == project && f["name"] == name) {
      return Error(c, "Could not fetch resource:\n - The resource 'projects/" + project + "/global/firewalls/" +
                          name + "' already exists");
    }
  }
  std::string rules = p.Get("--rules");
  if (rules.empty()) return Error(c, "argument --rules: Must be specified.");
  c.state["firewallRules"].push_back(Json{{"project", project}, {"name", name},
                                          {"direction", p.Get("--direction", "INGRESS")},
                                          {"action", p.Get("--action", "ALLOW")}, {"rules", rules},
                                          {"sourceRanges", p.Get("--source-ranges")},
                                          {"targetTags", p.Get("--target-tags")},
                                          {"description", p.Get("--description")}});
  Outcome o = Ok("NAME  NETWORK  DIRECTION  PRIORITY  ALLOW  DENY  DISABLED\n" + name + "  default  " +
                 p.Get("--direction", "INGRESS") + "  1000  " + rules + "        False\n");
  o.err = "Creating firewall...\nCreated [" + std::string(kApi) + project + "/global/firewalls/" + name +
          "].\nCreating firewall...done.\n";
  return o;
}

Outcome FirewallList(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  if (auto bad = CheckCompute(c, project)) return *bad;
  Json records = Json::array();
  for (const auto& f : c.state["firewallRules"]) {
    if (f["project"] != project) continue;
    std::string rule = f["rules"].get<std::string>();
    size_t colon = rule.find(':');
    records.push_back(Json{{"allowed", Json::array({Json{{"IPProtocol", rule.substr(0, colon)},
                                                         {"ports", Json::array({colon == std::string::npos
                                                                                    ? ""
                                                                                    : rule.substr(colon + 1)})}}})},
                           {"description", f["description"]}, {"direction", f["direction"]},
                           {"name", f["name"]}, {"sourceRanges", Json::array({f["sourceRanges"]})},
                           {"targetTags", Json::array({f["targetTags"]})}});
  }
  return Print(c, p, records, "name,direction");
}

Outcome FirewallDelete(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  Json& all = c.state["firewallRules"];
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i]["project"] == project && all[i]["name"] == p.positional[0]) {
      all.erase(i);
      return Outcome{0, "", "Deleted [" + std::string(kApi) + project + "/global/firewalls/" + p.positional[0] + "].\n"};
    }
  }
  return Error(c, "Could not fetch resource:\n - The resource 'projects/" + project + "/global/firewalls/" +
                      p.positional[0] + "' was not found");
}

std::vector<Command> Commands() {
  const Flag filter{"--filter", 1}, zone{"--zone", 1};
  return {
      {"version", {}, 0, 0, [](Context&, const Parsed&) {
         return Ok("Google Cloud SDK 502.0.0\nbq 2.1.9\ncore 2024.11.22\ngcloud-crc32c 1.0.0\ngsutil 5.31\n");
       }},
      {"auth list", {filter}, 0, 0, AuthList},
      {"auth login", {{"--no-browser", 0}, {"--no-launch-browser", 0}, {"--brief", 0}, {"--update-adc", 0}}, 0, 1,
       [](Context& c, const Parsed&) {
         if (c.state.value("loginFails", false)) {
           return Fail(1, "ERROR: (gcloud.auth.login) There was a problem with web authentication.");
         }
         c.state["signedIn"] = true;
         return Outcome{0, "", "\nYou are now logged in as [" + c.state["account"].get<std::string>() + "].\n"};
       }},
      {"auth revoke", {{"--all", 0}}, 0, 1, [](Context& c, const Parsed&) {
         c.state["signedIn"] = false;
         return Outcome{0, "", "Revoked credentials:\n - " + c.state["account"].get<std::string>() + "\n"};
       }},
      {"auth print-access-token", {}, 0, 0, [](Context& c, const Parsed&) {
         if (!c.state.value("signedIn", false)) {
           return Fail(1, "ERROR: (gcloud.auth.print-access-token) You do not currently have an active account "
                          "selected.");
         }
         return Ok(c.state.value("accessToken", std::string("ya29.a0AeDClZSimulatedAccessToken0123456789")) + "\n");
       }},
      {"config get-value", {}, 1, 1, ConfigGet},
      {"config get", {}, 1, 1, ConfigGet},
      {"config set", {}, 2, 2, ConfigSet},
      {"projects list", {filter, {"--sort-by", 1}, {"--limit", 1}}, 0, 0, ProjectsList},
      {"services list", {filter, {"--enabled", 0}, {"--available", 0}}, 0, 0, ServicesList},
      {"services enable", {{"--async", 0}}, 1, 1, ServicesEnable},
      {"compute zones list", {filter}, 0, 0, ZonesList},
      {"compute regions list", {filter}, 0, 0, RegionsList},
      {"compute machine-types list", {filter, {"--zones", 1}}, 0, 0, MachineTypes},
      {"compute images list", {filter, {"--no-standard-images", 0}, {"--show-deprecated", 0}}, 0, 0, ImagesList},
      {"compute images describe-from-family", {}, 1, 1, DescribeFamily},
      {"compute instances list", {filter, {"--zones", 1}}, 0, 0, InstancesList},
      {"compute instances create",
       {zone, {"--machine-type", 1}, {"--image-family", 1}, {"--image-project", 1}, {"--tags", 1},
        {"--metadata-from-file", 1}, {"--metadata", 1}, {"--boot-disk-size", 1}, {"--labels", 1},
        {"--network", 1}, {"--subnet", 1}},
       1, 1, InstancesCreate},
      {"compute instances delete", {zone, {"--delete-disks", 1}, {"--keep-disks", 1}}, 1, 20, InstancesDelete},
      {"compute instances start", {zone, {"--async", 0}}, 1, 20,
       [](Context& c, const Parsed& p) { return InstancesPower(c, p, true); }},
      {"compute instances stop", {zone, {"--async", 0}, {"--discard-local-ssd", 1}}, 1, 20,
       [](Context& c, const Parsed& p) { return InstancesPower(c, p, false); }},
      {"compute firewall-rules create",
       {{"--direction", 1}, {"--action", 1}, {"--rules", 1}, {"--allow", 1}, {"--source-ranges", 1},
        {"--target-tags", 1}, {"--description", 1}, {"--network", 1}, {"--priority", 1}},
       1, 1, FirewallCreate},
      {"compute firewall-rules list", {filter}, 0, 0, FirewallList},
      {"compute firewall-rules delete", {}, 1, 1, FirewallDelete},
  };
}

}  // namespace

Outcome RunGcloud(Context& ctx) {
  static const std::vector<Command> commands = Commands();
  auto m = MatchCommand(commands, kGlobal, ctx.args);
  if (!m) return Unknown(ctx.tool, ctx.args);
  g_group = "gcloud";
  for (char ch : " " + m->command->path) g_group += ch == ' ' ? '.' : ch;
  if (SignedInCommand(m->command->path) && !ctx.state.value("signedIn", false)) {
    return Error(ctx, "You do not currently have an active account selected.\nPlease run:\n\n  $ gcloud auth "
                      "login\n\nto obtain new credentials.\n\nIf you have already logged in with a different "
                      "account, run:\n\n  $ gcloud config set account ACCOUNT\n\nto select an already "
                      "authenticated account to use.");
  }
  return m->command->handler(ctx, m->parsed);
}

}  // namespace skerrymoor::cloudsim
