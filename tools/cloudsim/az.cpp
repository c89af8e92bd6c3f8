// The simulated Azure CLI: the command table, sign-in, account and
// subscriptions, resource groups, and "--query" (JMESPath) with
// "-o json|tsv|none". Locations, sizes and images are in az_catalog.cpp;
// virtual machines in az_vms.cpp.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "cloudsim/az_internal.h"
#include "cloudsim/jmespath.h"
#include "cloudsim/providers.h"

namespace skerrymoor::cloudsim::az {
namespace {

// Flags every az command accepts besides its own; the number is how many values the flag takes (0
// for a switch, 1 for one value), as in the command table below.
const std::vector<Flag> kGlobal = {{"--query", 1},   {"-o", 1},
                                   {"--output", 1},  {"--only-show-errors", 0},
                                   {"--verbose", 0}, {"--subscription", 1}};

// RunAz returns this, with exit 1, for any command other than login, logout and version while the
// state's "signedIn" is not true.
Outcome NotSignedIn() { return Fail(1, "ERROR: Please run 'az login' to setup account."); }

// Finds the subscription whose id equals "currentSubscription". If none matches, it falls back to
// the first one in the list, so an unset or stale selection acts as the first subscription. It
// returns a reference into the state.
Json& CurrentSub(Context& c) {
  for (auto& s : c.state["subscriptions"]) {
    if (s["id"] == c.state["currentSubscription"]) {
      return s;
    }
  }
  return c.state["subscriptions"][0];
}

// "isDefault" is true only for the selected subscription, and "state" defaults to "Enabled" when
// the entry has none. The tenant and user come from the state, so every subscription shows the
// same ones.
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

}  // namespace

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Applies --query and the output format, as every az command does.
Outcome Print(const Parsed& p, const Json& value) {
  // Without --query the whole value is printed.
  Json result = value;
  if (p.Has("--query")) {
    // An expression that EvaluateQuery cannot handle gives no result, and the command fails with
    // exit 2.
    auto q = EvaluateQuery(p.Get("--query"), value);
    if (!q) {
      return Fail(
          2, "ERROR: argument --query: invalid jmespath_type value: '" + p.Get("--query") + "'");
    }
    result = *q;
  }
  // --output wins over -o when both are given, and json is the default.
  std::string format = p.Get("--output", p.Get("-o", "json"));
  if (format == "json" || format == "jsonc") {
    // A null result, such as a query that selects nothing, prints an empty string rather than
    // "null".
    return Ok(result.is_null() ? "" : PrettyJson(result));
  }
  if (format == "tsv") {
    return Ok(Tsv(result));
  }
  // The query has already run at this point, so a bad --query still fails with "-o none".
  if (format == "none") {
    return Ok("");
  }
  // Any other format value fails with exit 2.
  return Fail(2, "ERROR: argument --output/-o: invalid choice: '" + format +
                     "' (choose from 'json', 'jsonc', 'none', 'table', 'tsv', 'yaml', 'yamlc')");
}

std::string SubId(Context& c) { return CurrentSub(c)["id"].get<std::string>(); }

// In each of these, the long spelling wins when both the long and the short option are given.
std::string RgArg(const Parsed& p) { return p.Get("--resource-group", p.Get("-g")); }
std::string NameArg(const Parsed& p) { return p.Get("--name", p.Get("-n")); }
std::string LocationArg(const Parsed& p) { return p.Get("--location", p.Get("-l")); }

// Matches names without regard to case. A group without a "subscription" member counts as
// belonging to the current subscription, because value() falls back to SubId. The result points
// into the state.
Json* FindGroup(Context& c, const std::string& name) {
  for (auto& g : c.state["resourceGroups"]) {
    if (Lower(g["name"].get<std::string>()) == Lower(name) &&
        g.value("subscription", SubId(c)) == SubId(c)) {
      return &g;
    }
  }
  return nullptr;
}

// Exit 3, with the message given twice as the service error text prints it.
Outcome GroupNotFound(const std::string& name) {
  return Fail(3, "ERROR: (ResourceGroupNotFound) Resource group '" + name +
                     "' could not be found.\n"
                     "Code: ResourceGroupNotFound\nMessage: Resource group '" +
                     name + "' could not be found.");
}

namespace {

// Setting "loginFails" in the state makes sign-in fail, and "signedIn" then stays unchanged. On
// success, stdout lists every subscription and err carries the device-code prompt.
Outcome Login(Context& c, const Parsed&) {
  if (c.state.value("loginFails", false)) {
    return Fail(1, "ERROR: AADSTS70016: OAuth 2.0 device flow error. Authorization is pending.");
  }
  c.state["signedIn"] = true;
  Json subs = Json::array();
  for (const auto& s : c.state["subscriptions"]) {
    subs.push_back(SubJson(c, s));
  }
  Outcome o = Ok(PrettyJson(subs));
  o.err =
      "To sign in, use a web browser to open the page https://microsoft.com/devicelogin and enter "
      "the code SIM7X2Q9K to authenticate.\n";
  return o;
}

// Matches by id or by name, and the first match wins. RunAz does not apply its --subscription
// override for this command, so the value is read here as the argument.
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

// Groups accept --name, -n, --resource-group and -g for the same value, checked in that order.
std::string GroupName(const Parsed& p) {
  return p.Get("--name", p.Get("-n", p.Get("--resource-group", p.Get("-g"))));
}

// The id is built from the current subscription, not from the group's stored one. "tags" is null
// when the group has none.
Json GroupJson(Context& c, const Json& g) {
  return Json{
      {"id", "/subscriptions/" + SubId(c) + "/resourceGroups/" + g["name"].get<std::string>()},
      {"location", g["location"]},
      {"managedBy", nullptr},
      {"name", g["name"]},
      {"properties", {{"provisioningState", "Succeeded"}}},
      {"tags", g.value("tags", Json())},
      {"type", "Microsoft.Resources/resourceGroups"}};
}

// The location is lowercased, but the name keeps the case it was given in.
Outcome GroupCreate(Context& c, const Parsed& p) {
  std::string name = GroupName(p), location = Lower(LocationArg(p));
  if (name.empty() || location.empty()) {
    return Fail(2,
                "ERROR: the following arguments are required: --name/--resource-group/-n/-g, "
                "--location/-l");
  }
  // The error lists every known location, joined by commas, for example "eastus,westus".
  if (!FindLocation(c, location)) {
    std::string all;
    for (const auto& l : c.state["locations"]) {
      all += (all.empty() ? "" : ",") + l["name"].get<std::string>();
    }
    return Fail(1, "ERROR: (LocationNotAvailableForResourceGroup) The provided location '" +
                       location +
                       "' is not available for resource group. List of available regions is '" +
                       all + "'.");
  }
  // Creating a group that already exists in the same location returns the existing group
  // unchanged. A different location fails with exit 1.
  if (Json* g = FindGroup(c, name)) {
    if ((*g)["location"] != location) {
      return Fail(1, "ERROR: (InvalidResourceGroupLocation) Invalid resource group location '" +
                         location + "'. The Resource group already exists in location '" +
                         (*g)["location"].get<std::string>() + "'.");
    }
    return Print(p, GroupJson(c, *g));
  }
  Json tags = Json::object();
  // "env=dev" gives {"env": "dev"}. A tag without '=' becomes a key with an empty value, because
  // substr(0, npos) takes the whole string. A repeated key keeps its last value.
  for (const auto& t : p.All("--tags")) {
    size_t eq = t.find('=');
    tags[t.substr(0, eq)] = eq == std::string::npos ? "" : t.substr(eq + 1);
  }
  // The current subscription is stored with the group, so FindGroup and "group list" see it only
  // under that subscription.
  c.state["resourceGroups"].push_back(
      Json{{"name", name}, {"location", location}, {"subscription", SubId(c)}, {"tags", tags}});
  return Print(p, GroupJson(c, c.state["resourceGroups"].back()));
}

// The group is looked up before --yes is checked, so an unknown group reports not-found even
// without confirmation.
Outcome GroupDelete(Context& c, const Parsed& p) {
  std::string name = GroupName(p);
  if (!FindGroup(c, name)) {
    return GroupNotFound(name);
  }
  if (!p.Has("--yes") && !p.Has("-y")) {
    return Fail(
        1,
        "ERROR: Are you sure you want to perform this operation? (y/n): The command requires "
        "the extra confirmation, which needs an interactive terminal; pass --yes.");
  }
  std::string sub = SubId(c);
  // Case-insensitive like FindGroup. Entries without a "subscription" count as the current one's.
  auto sameGroup = [&](const Json& x, const char* member) {
    return Lower(x[member].get<std::string>()) == Lower(name) &&
           x.value("subscription", sub) == sub;
  };
  Json& vms = c.state["vms"];
  // Counting down from the end means erasing index i never shifts an index still to be visited.
  for (size_t i = vms.size(); i-- > 0;) {
    if (sameGroup(vms[i], "resourceGroup")) {
      vms.erase(i);
    }
  }
  Json& left = c.state["leftovers"];
  // When "leftovers" is not an array, the count is zero and the loop does nothing.
  for (size_t i = left.is_array() ? left.size() : 0; i-- > 0;) {
    if (sameGroup(left[i], "resourceGroup")) {
      left.erase(i);
    }
  }
  // The group goes last, after its VMs and leftover resources have gone with it.
  Json& groups = c.state["resourceGroups"];
  for (size_t i = groups.size(); i-- > 0;) {
    if (sameGroup(groups[i], "name")) {
      groups.erase(i);
    }
  }
  return Ok("");
}

Outcome GroupShow(Context& c, const Parsed& p) {
  Json* g = FindGroup(c, GroupName(p));
  if (!g) {
    return GroupNotFound(GroupName(p));
  }
  return Print(p, GroupJson(c, *g));
}

// vmTarget holds the flags that name a VM by group and name or by --ids. with() appends them to a
// command's own flags.
std::vector<Command> Commands() {
  const std::vector<Flag> vmTarget = {{"--resource-group", 1}, {"-g", 1},
                                      {"--name", 1},           {"-n", 1},
                                      {"--no-wait", 0},        {"--ids", kMany}};
  auto with = [&](std::vector<Flag> extra) {
    extra.insert(extra.end(), vmTarget.begin(), vmTarget.end());
    return extra;
  };
  // Builds a handler that calls Power with this command's status texts and an optional warning.
  auto power = [](const std::string& during, const std::string& after, const std::string& warning) {
    return [=](Context& c, const Parsed& p) { return Power(c, p, during, after, warning); };
  };
  return {
      {"login",
       {{"--use-device-code", 0}, {"--tenant", 1}, {"--allow-no-subscriptions", 0}},
       0,
       0,
       Login},
      {"logout",
       {},
       0,
       0,
       [](Context& c, const Parsed&) {
         // Only the sign-in flag is cleared; subscriptions and the selection stay in the state.
         c.state["signedIn"] = false;
         return Ok("");
       }},
      {"version",
       {},
       0,
       0,
       [](Context&, const Parsed& p) {
         // The version is fixed.
         return Print(p, Json{{"azure-cli", "2.67.0"},
                              {"azure-cli-core", "2.67.0"},
                              {"extensions", Json::object()}});
       }},
      {"account show",
       {},
       0,
       0,
       [](Context& c, const Parsed& p) { return Print(p, SubJson(c, CurrentSub(c))); }},
      {"account list",
       {{"--all", 0}, {"--refresh", 0}},
       0,
       0,
       [](Context& c, const Parsed& p) {
         Json out = Json::array();
         for (const auto& s : c.state["subscriptions"]) {
           out.push_back(SubJson(c, s));
         }
         return Print(p, out);
       }},
      {"account set", {{"-s", 1}, {"--name", 1}, {"-n", 1}}, 0, 0, AccountSet},
      {"account list-locations", {}, 0, 0, ListLocations},
      {"group exists",
       {{"--name", 1}, {"-n", 1}, {"--resource-group", 1}, {"-g", 1}},
       0,
       0,
       [](Context& c, const Parsed& p) {
         // Prints true or false directly rather than through Print, so --query and -o do not
         // change it.
         return Ok(FindGroup(c, GroupName(p)) ? "true\n" : "false\n");
       }},
      {"group create",
       {{"--name", 1},
        {"-n", 1},
        {"--resource-group", 1},
        {"-g", 1},
        {"--location", 1},
        {"-l", 1},
        {"--tags", kMany}},
       0,
       0,
       GroupCreate},
      {"group delete",
       {{"--name", 1},
        {"-n", 1},
        {"--resource-group", 1},
        {"-g", 1},
        {"--yes", 0},
        {"-y", 0},
        {"--no-wait", 0}},
       0,
       0,
       GroupDelete},
      {"group show",
       {{"--name", 1}, {"-n", 1}, {"--resource-group", 1}, {"-g", 1}},
       0,
       0,
       GroupShow},
      {"resource list", {{"--resource-group", 1}, {"-g", 1}}, 0, 0, ResourceList},
      {"resource show", {{"--ids", kMany}}, 0, 0, ResourceShow},
      {"resource delete", {{"--ids", kMany}}, 0, 0, ResourceDelete},
      {"group list",
       {},
       0,
       0,
       [](Context& c, const Parsed& p) {
         // Only groups of the current subscription are listed, which a --subscription override can
         // change.
         Json out = Json::array();
         for (const auto& g : c.state["resourceGroups"]) {
           if (g.value("subscription", SubId(c)) == SubId(c)) {
             out.push_back(GroupJson(c, g));
           }
         }
         return Print(p, out);
       }},
      {"vm list",
       {{"-d", 0}, {"--show-details", 0}, {"--resource-group", 1}, {"-g", 1}},
       0,
       0,
       VmList},
      {"vm show", with({{"-d", 0}, {"--show-details", 0}}), 0, 0, VmShow},
      {"vm list-skus",
       {{"--location", 1},
        {"-l", 1},
        {"--resource-type", 1},
        {"-r", 1},
        {"--size", 1},
        {"-s", 1},
        {"--all", 0}},
       0,
       0,
       ListSkus},
      {"vm list-sizes", {{"--location", 1}, {"-l", 1}}, 0, 0, ListSizes},
      {"vm image list",
       {{"--location", 1},
        {"-l", 1},
        {"--all", 0},
        {"--publisher", 1},
        {"-p", 1},
        {"--offer", 1},
        {"-f", 1},
        {"--sku", 1},
        {"-s", 1},
        {"--architecture", 1}},
       0,
       0,
       ImageList},
      {"vm image show", {{"--urn", 1}, {"--location", 1}, {"-l", 1}}, 0, 0, ImageShow},
      {"vm create",
       with({{"--image", 1},
             {"--size", 1},
             {"--admin-username", 1},
             {"--admin-password", 1},
             {"--public-ip-address-allocation", 1},
             {"--ssh-key-values", kMany},
             {"--generate-ssh-keys", 0},
             {"--custom-data", 1},
             {"--location", 1},
             {"-l", 1},
             {"--tags", kMany},
             {"--public-ip-sku", 1},
             {"--authentication-type", 1},
             {"--nsg-rule", 1},
             {"--os-disk-size-gb", 1},
             {"--priority", 1}}),
       0, 0, VmCreate},
      {"vm open-port", with({{"--port", 1}, {"--priority", 1}}), 0, 0, OpenPort},
      {"vm resize", with({{"--size", 1}}), 0, 0, Resize},
      {"vm start", vmTarget, 0, 0, power("VM starting", "VM running", "")},
      {"vm stop", with({{"--skip-shutdown", 0}}), 0, 0,
       power("VM stopping", "VM stopped",
             "WARNING: Virtual machine is stopped but still billed. Use 'az vm deallocate' to "
             "release "
             "the compute resources.\n")},
      {"vm deallocate", vmTarget, 0, 0, power("VM deallocating", "VM deallocated", "")},
      {"vm restart", vmTarget, 0, 0, power("VM starting", "VM running", "")},
      {"vm delete", with({{"--yes", 0}, {"-y", 0}, {"--force-deletion", 1}}), 0, 0, VmDelete},
  };
}

}  // namespace

}  // namespace skerrymoor::cloudsim::az

namespace skerrymoor::cloudsim {

// The command table is built once, on the first call. Commands other than login, logout and
// version need a sign-in.
Outcome RunAz(Context& ctx) {
  static const std::vector<Command> commands = az::Commands();
  auto m = MatchCommand(commands, az::kGlobal, ctx.args);
  if (!m) {
    return Unknown(ctx.tool, ctx.args);
  }
  const std::string& path = m->command->path;
  if (path != "login" && path != "logout" && path != "version" &&
      !ctx.state.value("signedIn", false)) {
    return az::NotSignedIn();
  }
  // "--subscription" names the subscription of this one command, whatever is
  // selected ("account set" takes it as its own argument).
  std::string named = m->parsed.Get("--subscription");
  // Without --subscription, or for "account set", the handler runs with the selection as it is.
  if (named.empty() || path == "account set") {
    return m->command->handler(ctx, m->parsed);
  }
  const Json* sub = nullptr;
  // The loop does not stop at a match, so when several subscriptions match by id or name, the last
  // one wins.
  for (const auto& s : ctx.state["subscriptions"]) {
    if (s["id"] == named || s["name"] == named) {
      sub = &s;
    }
  }
  if (!sub) {
    return Fail(1, "ERROR: Subscription '" + named +
                       "' not found. Check the spelling and casing and try again.");
  }
  // The selection is swapped only for this handler call and then restored, so a later command sees
  // the user's own choice.
  Json selected = ctx.state["currentSubscription"];
  ctx.state["currentSubscription"] = (*sub)["id"];
  Outcome o = m->command->handler(ctx, m->parsed);
  ctx.state["currentSubscription"] = selected;
  return o;
}

}  // namespace skerrymoor::cloudsim
