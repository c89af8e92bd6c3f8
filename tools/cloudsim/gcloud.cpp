// The simulated Google Cloud CLI: the command table, the sign-in check and
// error form, and auth, config, projects and services. "--filter" and
// "--format" are in gcloud_format.cpp; zones, regions, machine types and
// images in gcloud_catalog.cpp; instances and firewall rules in
// gcloud_instances.cpp.
#include <string>
#include <vector>

#include "cloudsim/gcloud_internal.h"
#include "cloudsim/providers.h"

namespace skerrymoor::cloudsim::gcloud {
namespace {

// Options every gcloud command accepts besides its own. --quiet and -q are switches; the others
// take one value.
const std::vector<Flag> kGlobal = {{"--format", 1},  {"--quiet", 0},     {"-q", 0},
                                   {"--project", 1}, {"--verbosity", 1}, {"--account", 1}};

// The failing command as the tool names it: "gcloud.compute.instances.list".
std::string g_group = "gcloud";

// The context is ignored: the name comes from g_group, which RunGcloud sets for each run before
// any handler or sign-in error uses it.
std::string Group(const Context&) { return g_group; }

// Paths starting with "auth" or "config", and the path "version", run without sign-in; every other
// path needs it.
bool SignedInCommand(const std::string& path) {
  return path.rfind("auth", 0) != 0 && path.rfind("config", 0) != 0 && path != "version";
}

// Compares projectId exactly. Returns a pointer into the state, or nullptr.
const Json* FindProject(Context& c, const std::string& id) {
  for (const auto& pr : c.state["projects"]) {
    if (pr["projectId"] == id) {
      return &pr;
    }
  }
  return nullptr;
}

}  // namespace

// Every gcloud error exits 1 and names the running command, as in "ERROR: (gcloud.config.set)
// ...".
Outcome Error(const Context& c, const std::string& text) {
  return Fail(1, "ERROR: (" + Group(c) + ") " + text);
}

// Keeps the outcome of printing an empty listing and replaces its standard error with the warning
// and the message.
Outcome PartialFailure(const Context& c, const Parsed& p, const std::string& message) {
  Outcome o = Print(c, p, Json::array(), "name");
  o.err = "WARNING: Some requests did not succeed.\n - " + message + "\n\n";
  return o;
}

// A nonempty "listingError" in the state turns a listing into that partial failure. nullopt means
// the caller lists normally.
std::optional<Outcome> ListingFault(const Context& c, const Parsed& p) {
  std::string message = c.state.value("listingError", "");
  if (message.empty()) {
    return std::nullopt;
  }
  return PartialFailure(c, p, message);
}

// --project wins over the stored "project". With neither, "" is returned, which CheckCompute
// reports as an unset property.
std::string ProjectOf(Context& c, const Parsed& p) {
  return p.Get("--project", c.state.value("project", ""));
}

// Compute commands need a project that exists and has the Compute Engine API on.
std::optional<Outcome> CheckCompute(Context& c, const std::string& project) {
  // Checks run in order: the project is set, the project exists in the state, and the project is
  // listed in "computeEnabled". nullopt lets the command go on. The disabled message quotes the
  // project number, which must be stored as text.
  if (project.empty()) {
    return Error(c,
                 "The required property [project] is not currently set.\nIt can be set "
                 "on a per-command basis by re-running your command with the [--project] "
                 "flag.\n\nYou may set it for your current workspace by running:\n\n"
                 "  $ gcloud config set project VALUE");
  }
  const Json* pr = FindProject(c, project);
  if (!pr) {
    return Error(c, "Some requests did not succeed:\n - Failed to find project " + project);
  }
  for (const auto& e : c.state["computeEnabled"]) {
    if (e == project) {
      return std::nullopt;
    }
  }
  return Error(
      c, "Some requests did not succeed:\n - Compute Engine API has not been used in project " +
             (*pr)["projectNumber"].get<std::string>() +
             " before or it is disabled. Enable it by visiting "
             "https://console.developers.google.com/apis/api/compute.googleapis.com/"
             "overview?project=" +
             (*pr)["projectNumber"].get<std::string>() + " then retry.");
}

namespace {

// When signed in, the stored account is shown as ACTIVE. Otherwise standard output is emptied and
// the login hint goes to standard error, keeping Print's exit code.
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

// positional[0] exists because both config get commands require exactly one positional argument.
// The account shows only when signed in, and compute/region and compute/zone are read under those
// full keys. An unset value exits 0 with "(unset)" on standard error and nothing on standard
// output.
Outcome ConfigGet(Context& c, const Parsed& p) {
  std::string key = p.positional[0];
  std::string v;
  if (key == "project" || key == "core/project") {
    v = c.state.value("project", "");
  } else if (key == "account" || key == "core/account") {
    v = c.state.value("signedIn", false) ? c.state.value("account", "") : "";
  } else if (key == "compute/region" || key == "compute/zone") {
    v = c.state.value(key, "");
  } else {
    return Error(c, "Section [" + key + "] has no property.");
  }
  if (v.empty()) {
    return Outcome{0, "", "(unset)\n"};
  }
  return Ok(v + "\n");
}

// Only the project and compute keys can be set. "core/project" is stored as "project", and the
// message names core/project for either spelling. Example: "config set project demo" stores
// project = demo and reports "Updated property [core/project]."
Outcome ConfigSet(Context& c, const Parsed& p) {
  std::string key = p.positional[0], value = p.positional[1];
  if (key != "project" && key != "core/project" && key != "compute/region" &&
      key != "compute/zone") {
    return Error(c, "Section [" + key + "] has no property.");
  }
  std::string stored = key == "core/project" ? "project" : key;
  c.state[stored] = value;
  std::string err =
      "Updated property [" + std::string(key == "project" ? "core/project" : key) + "].\n";
  // An unknown project is still stored. The permission warning is only placed before the message,
  // and the exit code stays 0.
  if (stored == "project" && !FindProject(c, value)) {
    err = "WARNING: [" + c.state.value("account", std::string()) +
          "] does not have permission to access "
          "projects instance [" +
          value +
          "] (or it may not exist): The caller does not have permission. "
          "This command is authenticated as " +
          c.state.value("account", std::string()) +
          " which is the "
          "active account specified by the [core/account] property\n" +
          err;
  }
  return Outcome{0, "", err};
}

// Every project is shown as ACTIVE with the same fixed creation time.
Outcome ProjectsList(Context& c, const Parsed& p) {
  Json records = Json::array();
  for (const auto& pr : c.state["projects"]) {
    records.push_back(Json{{"createTime", "2024-03-02T10:11:12.345Z"},
                           {"lifecycleState", "ACTIVE"},
                           {"name", pr["name"]},
                           {"projectId", pr["projectId"]},
                           {"projectNumber", pr["projectNumber"]}});
  }
  return Print(c, p, records, "projectId,name,projectNumber");
}

// An unknown project is a permission error. OS Login is always listed, and the Compute Engine API
// is listed once for each "computeEnabled" entry equal to the project.
Outcome ServicesList(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  const Json* pr = FindProject(c, project);
  if (!pr) {
    return Error(
        c,
        "PERMISSION_DENIED: Permission denied to list services for consumer container [projects/" +
            project + "]");
  }
  Json records = Json::array();
  auto add = [&](const std::string& name, const std::string& title) {
    records.push_back(Json{
        {"config", {{"name", name}, {"title", title}}},
        {"name", "projects/" + (*pr)["projectNumber"].get<std::string>() + "/services/" + name},
        {"parent", "projects/" + (*pr)["projectNumber"].get<std::string>()},
        {"state", "ENABLED"}});
  };
  add("oslogin.googleapis.com", "Cloud OS Login API");
  for (const auto& e : c.state["computeEnabled"]) {
    if (e == project) {
      add("compute.googleapis.com", "Compute Engine API");
    }
  }
  return Print(c, p, records, "config.name,config.title");
}

// A service other than compute succeeds without changing the state. For compute, the project is
// added to "computeEnabled" only when absent, so enabling twice keeps one entry. Both paths report
// on standard error.
Outcome ServicesEnable(Context& c, const Parsed& p) {
  std::string project = ProjectOf(c, p);
  if (!FindProject(c, project)) {
    return Error(
        c, "PERMISSION_DENIED: Permission denied to enable service [" + p.positional[0] + "]");
  }
  if (p.positional[0] != "compute.googleapis.com") {
    return Outcome{0, "", "Operation \"operations/acat.p2-0000\" finished successfully.\n"};
  }
  bool on = false;
  for (const auto& e : c.state["computeEnabled"]) {
    on = on || e == project;
  }
  if (!on) {
    c.state["computeEnabled"].push_back(project);
  }
  return Outcome{0, "",
                 "Operation \"operations/acf.p2-418276420911-5e1d\" finished successfully.\n"};
}

// Each entry gives the path, its own flags, the least and most positional arguments, and the
// handler. Delete, start and stop take 1 to 20 instance names, and start and stop share
// InstancesPower, passing true or false.
std::vector<Command> Commands() {
  const Flag filter{"--filter", 1}, zone{"--zone", 1};
  return {
      {"version",
       {},
       0,
       0,
       [](Context&, const Parsed&) {
         return Ok(
             "Google Cloud SDK 502.0.0\nbq 2.1.9\ncore 2024.11.22\ngcloud-crc32c 1.0.0\ngsutil "
             "5.31\n");
       }},
      {"auth list", {filter}, 0, 0, AuthList},
      {"auth login",
       {{"--no-browser", 0}, {"--no-launch-browser", 0}, {"--brief", 0}, {"--update-adc", 0}},
       0,
       1,
       [](Context& c, const Parsed&) {
         // Setting "loginFails" in the state makes every login fail. Otherwise the stored account
         // is signed in, whatever account is given as the optional positional argument.
         if (c.state.value("loginFails", false)) {
           return Fail(1,
                       "ERROR: (gcloud.auth.login) There was a problem with web authentication.");
         }
         c.state["signedIn"] = true;
         return Outcome{
             0, "",
             "\nYou are now logged in as [" + c.state["account"].get<std::string>() + "].\n"};
       }},
      {"auth revoke",
       {{"--all", 0}},
       0,
       1,
       [](Context& c, const Parsed&) {
         // Signs out the stored account whether or not --all is given.
         c.state["signedIn"] = false;
         return Outcome{0, "",
                        "Revoked credentials:\n - " + c.state["account"].get<std::string>() + "\n"};
       }},
      {"auth print-access-token",
       {},
       0,
       0,
       [](Context& c, const Parsed&) {
         // Without sign-in this fails with exit 1. Otherwise it prints the stored "accessToken",
         // or the built-in default when none is stored.
         if (!c.state.value("signedIn", false)) {
           return Fail(1,
                       "ERROR: (gcloud.auth.print-access-token) You do not currently have an "
                       "active account "
                       "selected.");
         }
         return Ok(c.state.value("accessToken",
                                 std::string("ya29.a0AeDClZSimulatedAccessToken0123456789")) +
                   "\n");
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
      {"compute images list",
       {filter, {"--no-standard-images", 0}, {"--show-deprecated", 0}},
       0,
       0,
       ImagesList},
      {"compute images describe-from-family", {}, 1, 1, DescribeFamily},
      {"compute instances list", {filter, {"--zones", 1}}, 0, 0, InstancesList},
      {"compute instances create",
       {zone,
        {"--machine-type", 1},
        {"--image-family", 1},
        {"--image-project", 1},
        {"--tags", 1},
        {"--metadata-from-file", 1},
        {"--metadata", 1},
        {"--boot-disk-size", 1},
        {"--labels", 1},
        {"--network", 1},
        {"--subnet", 1}},
       1,
       1,
       InstancesCreate},
      {"compute instances delete",
       {zone, {"--delete-disks", 1}, {"--keep-disks", 1}},
       1,
       20,
       InstancesDelete},
      {"compute instances start",
       {zone, {"--async", 0}},
       1,
       20,
       [](Context& c, const Parsed& p) { return InstancesPower(c, p, true); }},
      {"compute instances stop",
       {zone, {"--async", 0}, {"--discard-local-ssd", 1}},
       1,
       20,
       [](Context& c, const Parsed& p) { return InstancesPower(c, p, false); }},
      {"compute firewall-rules create",
       {{"--direction", 1},
        {"--action", 1},
        {"--rules", 1},
        {"--allow", 1},
        {"--source-ranges", 1},
        {"--target-tags", 1},
        {"--description", 1},
        {"--network", 1},
        {"--priority", 1}},
       1,
       1,
       FirewallCreate},
      {"compute firewall-rules list", {filter}, 0, 0, FirewallList},
      {"compute firewall-rules delete", {}, 1, 1, FirewallDelete},
  };
}

}  // namespace

}  // namespace skerrymoor::cloudsim::gcloud

namespace skerrymoor::cloudsim {

// The table is built once per process. A line that matches no command gets Unknown's exit 2 before
// anything else runs.
Outcome RunGcloud(Context& ctx) {
  static const std::vector<Command> commands = gcloud::Commands();
  auto m = MatchCommand(commands, gcloud::kGlobal, ctx.args);
  if (!m) {
    return Unknown(ctx.tool, ctx.args);
  }
  // Example: "compute instances list" becomes "gcloud.compute.instances.list", because the blank
  // put before the path also turns into a dot. This must happen before the sign-in check below,
  // whose Error uses the name.
  gcloud::g_group = "gcloud";
  for (char ch : " " + m->command->path) {
    gcloud::g_group += ch == ' ' ? '.' : ch;
  }
  // Commands that need sign-in are refused here, before their handler runs, when the state is not
  // signed in.
  if (gcloud::SignedInCommand(m->command->path) && !ctx.state.value("signedIn", false)) {
    return gcloud::Error(
        ctx,
        "You do not currently have an active account selected.\nPlease run:\n\n  $ gcloud auth "
        "login\n\nto obtain new credentials.\n\nIf you have already logged in with a different "
        "account, run:\n\n  $ gcloud config set account ACCOUNT\n\nto select an already "
        "authenticated account to use.");
  }
  return m->command->handler(ctx, m->parsed);
}

}  // namespace skerrymoor::cloudsim
