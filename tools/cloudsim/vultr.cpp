// The simulated vultr-cli (v3): the API key from VULTR_API_KEY or
// ~/.vultr-cli.yaml, account, regions, plans, operating systems, SSH keys,
// firewall groups and rules, and instances.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "cloudsim/providers.h"
#include "cloudsim/state.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace skerrymoor::cloudsim {
namespace {

// Flags accepted with every command, handed to MatchCommand alongside each command's own flag
// list.
const std::vector<Flag> kGlobal = {{"--output", 1}, {"-o", 1}, {"--config", 1}};

// Always exit status 1 with the message embedded in a JSON-like body; e.g. ("creating instance",
// "Invalid region.", 400) gives Error: error creating instance : {"error":"Invalid
// region.","status":400}.
Outcome ApiError(const std::string& action, const std::string& message, int status) {
  return Fail(1, "Error: error " + action + " : {\"error\":\"" + message +
                     "\",\"status\":" + std::to_string(status) + "}");
}

// --output takes precedence over -o, the default is "text", and only the exact value "json"
// selects JSON output.
bool Json_(const Parsed& p) { return p.Get("--output", p.Get("-o", "text")) == "json"; }

// Strips trailing whitespace first, then returns the substring after the leading whitespace.
std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
    s.pop_back();
  }
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) {
    ++i;
  }
  return s.substr(i);
}

// The key the real tool would use: the environment first, then its config file
// (which it creates empty when it is missing).
std::string ResolveKey(const Parsed& p) {
  // A variable holding only whitespace trims to empty and counts as unset, so the config file is
  // consulted.
  std::string env = Trim(platform::GetEnvOr("VULTR_API_KEY"));
  if (!env.empty()) {
    return env;
  }
  std::filesystem::path file;
  if (p.Has("--config")) {
    file = p.Get("--config");
  } else {
    auto home = platform::HomeDir();
    // Without a home folder there is no file to read, and the empty key makes RunVultr report a
    // missing key.
    if (!home) {
      return "";
    }
    file = *home / ".vultr-cli.yaml";
  }
  auto text = platform::ReadFile(file);
  // An unreadable file is replaced by an empty one for the owner, ignoring any write failure, and
  // no key is found.
  if (!text) {
    (void)platform::WriteFile(file, "", platform::Access::kOwnerOnly);
    return "";
  }
  size_t start = 0;
  // Using <= lets the last line be read even when the text lacks a final newline.
  while (start <= text->size()) {
    size_t end = text->find('\n', start);
    std::string line =
        Trim(text->substr(start, end == std::string::npos ? std::string::npos : end - start));
    // Only a line that starts with api-key: after trimming counts, and the first such line wins; 8
    // is the length of that prefix.
    if (line.rfind("api-key:", 0) == 0) {
      std::string key = Trim(line.substr(8));
      // Drops one pair of matching outer quotes: "abc" or 'abc' gives abc, while 'abc" is kept as
      // it is.
      if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') &&
          key.back() == key.front()) {
        key = key.substr(1, key.size() - 2);
      }
      return key;
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return "";
}

// The total is the whole list's size, not the page's; an empty next or prev means there is no such
// page.
Json Meta(size_t n, const std::string& next = "", const std::string& prev = "") {
  return Json{{"total", n}, {"links", {{"next", next}, {"prev", prev}}}};
}

// One page of a list as the service gives it: --per-page items (100 unless
// asked, 500 at most) from the position the --cursor names.
struct Page {
  // begin and end bound a half-open range [begin, end) of list indices; next and prev stay empty
  // when there is no neighbouring page.
  size_t begin = 0, end = 0;
  std::string next, prev;
};

// A fixed 8-character prefix followed by the decimal offset; PageOf reads the offset back by
// skipping those 8 characters.
std::string CursorFor(size_t offset) { return "bmV4dF9f" + std::to_string(offset); }

// Returns nullopt for a non-numeric or sub-1 page size, or for a cursor without the prefix or with
// a non-numeric offset; callers turn that into a 400 error.
std::optional<Page> PageOf(const Parsed& p, size_t total) {
  long perPage = 100;
  if (p.Has("--per-page")) {
    try {
      perPage = std::stol(p.Get("--per-page"));
    } catch (...) {
      return std::nullopt;
    }
  }
  if (perPage < 1) {
    return std::nullopt;
  }
  perPage = std::min(perPage, 500L);
  size_t begin = 0;
  if (p.Has("--cursor") && !p.Get("--cursor").empty()) {
    std::string cursor = p.Get("--cursor");
    if (cursor.rfind("bmV4dF9f", 0) != 0) {
      return std::nullopt;
    }
    try {
      begin = std::stoul(cursor.substr(8));
    } catch (...) {
      return std::nullopt;
    }
  }
  Page page;
  // Clamping makes a cursor past the end give an empty page. E.g. total 250, per-page 100, cursor
  // offset 100 gives items 100 to 199, next at offset 200 and prev at offset 0.
  page.begin = std::min(begin, total);
  page.end = std::min(total, page.begin + static_cast<size_t>(perPage));
  if (page.end < total) {
    page.next = CursorFor(page.end);
  }
  if (page.begin > 0) {
    // prev steps back one page size but not below 0: offset 50 with per-page 100 gives prev at
    // offset 0.
    page.prev = CursorFor(page.begin > static_cast<size_t>(perPage) ? page.begin - perPage : 0);
  }
  return page;
}

// A copy of the first plan with that id, or null when none matches; callers test is_null().
Json PlanOf(Context& c, const std::string& id) {
  for (const auto& pl : c.state["plans"]) {
    if (pl["id"] == id) {
      return pl;
    }
  }
  return nullptr;
}

// An empty name means the id is unknown, which InstanceCreate treats as an invalid operating
// system.
std::string OsName(Context& c, long id) {
  for (const auto& o : c.state["os"]) {
    if (o["id"] == id) {
      return o["name"].get<std::string>();
    }
  }
  return "";
}

Json InstanceJson(Context& c, const Json& in) {
  Json plan = PlanOf(c, in["plan"].get<std::string>());
  long osId = in.value("os_id", 0L);
  return Json{{"id", in["id"]},
              {"os", OsName(c, osId)},
              {"ram", plan.is_null() ? 0 : plan["ram"].get<int>()},
              {"disk", plan.is_null() ? 0 : plan["disk"].get<int>()},
              {"main_ip", in["main_ip"]},
              {"vcpu_count", plan.is_null() ? 0 : plan["vcpu_count"].get<int>()},
              {"region", in["region"]},
              {"plan", in["plan"]},
              {"date_created", in["date_created"]},
              {"status", in["status"]},
              {"allowed_bandwidth", plan.is_null() ? 0 : plan["bandwidth"].get<int>()},
              {"netmask_v4", "255.255.254.0"},
              {"gateway_v4", in["main_ip"] == "0.0.0.0" ? "0.0.0.0" : "45.77.112.1"},
              {"power_status", in["power_status"]},
              {"server_status", in.value("server_status", "ok")},
              {"v6_network", ""},
              {"v6_main_ip", ""},
              {"v6_network_size", 0},
              {"label", in["label"]},
              {"internal_ip", ""},
              {"kvm", "https://my.vultr.com/subs/vps/novnc/api.php?data=SIMULATED"},
              {"hostname", in["label"]},
              {"tag", ""},
              {"tags", in.value("tags", Json::array())},
              {"os_id", osId},
              {"app_id", 0},
              {"image_id", ""},
              {"firewall_group_id", in.value("firewall_group_id", "")},
              {"features", Json::array()},
              {"user_scheme", "root"}};
}

// Returns a pointer into the state's instances list, or nullptr if no id matches.
Json* FindInstance(Context& c, const std::string& id) {
  for (auto& in : c.state["instances"]) {
    if (in["id"] == id) {
      return &in;
    }
  }
  return nullptr;
}

// Lays the 32 hex digits out in 8-4-4-4-12 groups. Digits 12 and 16 are replaced by a fixed 4 and
// 8, so 30 of the 32 digits appear in the result.
std::string Uuid(std::string_view seed) {
  std::string h = HexId(seed, 32);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-8" + h.substr(17, 3) +
         "-" + h.substr(20, 12);
}

// Splits every value at commas and drops empty parts, so {"a,b", ",c"} gives a, b, c. For the last
// part, comma is npos, and comma - start takes the rest of the string.
std::vector<std::string> CommaList(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    size_t start = 0;
    for (;;) {
      size_t comma = v.find(',', start);
      std::string part = v.substr(start, comma - start);
      if (!part.empty()) {
        out.push_back(part);
      }
      if (comma == std::string::npos) {
        break;
      }
      start = comma + 1;
    }
  }
  return out;
}

// Uses only fixed values, never the state. The text row repeats the JSON values with amounts
// printed to two decimals.
Outcome Account(Context& c, const Parsed& p) {
  Json account{{"name", "Simulated Account"}, {"email", "sim.user@example.com"},
               {"acls", Json::array()},       {"balance", -12.5},
               {"pending_charges", 3.21},     {"last_payment_date", "2026-11-01T00:00:00+00:00"},
               {"last_payment_amount", -25}};
  (void)c;
  if (Json_(p)) {
    return Ok(PrettyJson(Json{{"account", account}}));
  }
  return Ok(
      "BALANCE\tPENDING CHARGES\tLAST PAYMENT DATE\tLAST PAYMENT "
      "AMOUNT\tNAME\tEMAIL\tACLS\n-12.50\t3.21\t"
      "2026-11-01T00:00:00+00:00\t-25.00\tSimulated Account\tsim.user@example.com\t[]\n");
}

// Pages over c.state[member] and returns the stored items unchanged under `key` in JSON. In text,
// each item goes through `row` under `header`, followed by a footer holding the total and both
// cursors.
Outcome ListOf(Context& c, const Parsed& p, const char* member, const char* key,
               const std::string& header, std::string (*row)(const Json&)) {
  Json items = Json::array();
  std::string text = header + "\n";
  const Json& all = c.state[member];
  auto page = PageOf(p, all.size());
  if (!page) {
    return Fail(1,
                "Error: error retrieving list : {\"error\":\"invalid cursor or page "
                "size\",\"status\":400}");
  }
  for (size_t i = page->begin; i < page->end; ++i) {
    items.push_back(all[i]);
    text += row(all[i]) + "\n";
  }
  if (Json_(p)) {
    return Ok(PrettyJson(Json{{key, items}, {"meta", Meta(all.size(), page->next, page->prev)}}));
  }
  return Ok(text + "======================================\nTOTAL\tNEXT PAGE\tPREV PAGE\n" +
            std::to_string(all.size()) + "\t" + page->next + "\t" + page->prev + "\n");
}

// Unlike ListOf, rows come from InstanceJson rather than the stored objects, and showing an
// instance counts down its transition.
Outcome InstanceList(Context& c, const Parsed& p) {
  Json items = Json::array();
  std::string text = "ID\tIP\tLABEL\tOS\tSTATUS\tREGION\tCPU\tRAM\tDISK\tBANDWIDTH\n";
  Json& all = c.state["instances"];
  auto page = PageOf(p, all.size());
  if (!page) {
    return Fail(1,
                "Error: error retrieving instances : {\"error\":\"invalid cursor or page "
                "size\",\"status\":400}");
  }
  for (size_t i = page->begin; i < page->end; ++i) {
    Json& in = all[i];
    Json j = InstanceJson(c, in);
    items.push_back(j);
    text += j["id"].get<std::string>() + "\t" + j["main_ip"].get<std::string>() + "\t" +
            j["label"].get<std::string>() + "\t" + j["os"].get<std::string>() + "\t" +
            j["status"].get<std::string>() + "\t" + j["region"].get<std::string>() + "\t" +
            std::to_string(j["vcpu_count"].get<int>()) + "\t" +
            std::to_string(j["ram"].get<int>()) + "\t" + std::to_string(j["disk"].get<int>()) +
            "\t" + std::to_string(j["allowed_bandwidth"].get<int>()) + "\n";
    // Settle runs after the row is built, so this listing still shows the old state. Only
    // instances on the shown page count down; with settleListings 1, the next listing after
    // creation shows the instance active with its address.
    Settle(in);
  }
  if (Json_(p)) {
    return Ok(
        PrettyJson(Json{{"instances", items}, {"meta", Meta(all.size(), page->next, page->prev)}}));
  }
  return Ok(text);
}

Outcome InstanceCreate(Context& c, const Parsed& p) {
  // Checks run in a fixed order: required flags, region, plan, plan sold in region, numeric and
  // known OS, SSH keys, firewall group, startup script. The first failure is returned.
  std::string region = p.Get("--region"), plan = p.Get("--plan"), os = p.Get("--os");
  if (region.empty() || plan.empty()) {
    return Fail(1, "Error: required flag(s) \"plan\", \"region\" not set");
  }
  bool regionKnown = false;
  for (const auto& r : c.state["regions"]) {
    regionKnown = regionKnown || r["id"] == region;
  }
  if (!regionKnown) {
    return ApiError("creating instance", "Invalid region.", 400);
  }
  Json pl = PlanOf(c, plan);
  if (pl.is_null()) {
    return ApiError("creating instance", "Invalid plan chosen.", 400);
  }
  bool sold = false;
  for (const auto& l : pl["locations"]) {
    sold = sold || l == region;
  }
  if (!sold) {
    return ApiError("creating instance", "Plan is not available in the selected region.", 400);
  }
  // The all-digits test runs before any stol so that input such as "ubuntu" yields the parse-style
  // flag error, not an exception.
  if (os.empty() || !std::all_of(os.begin(), os.end(), ::isdigit)) {
    return Fail(1, "Error: invalid argument \"" + os +
                       "\" for \"--os\" flag: strconv.ParseInt: parsing \"" + os +
                       "\": invalid syntax");
  }
  if (OsName(c, std::stol(os)).empty()) {
    return ApiError("creating instance", "Invalid operating system.", 400);
  }
  // Every id in every --ssh-keys value, after comma splitting, has to exist in sshKeys.
  for (const auto& k : CommaList(p.All("--ssh-keys"))) {
    bool found = false;
    for (const auto& s : c.state["sshKeys"]) {
      found = found || s["id"] == k;
    }
    if (!found) {
      return ApiError("creating instance", "Invalid SSH key.", 400);
    }
  }
  std::string fw = p.Get("--firewall-group");
  if (!fw.empty()) {
    bool found = false;
    for (const auto& g : c.state["firewallGroups"]) {
      found = found || g["id"] == fw;
    }
    if (!found) {
      return ApiError("creating instance", "Invalid firewall group.", 400);
    }
  }
  std::string script = p.Get("--script-id");
  if (!script.empty()) {
    bool found = false;
    for (const auto& s : c.state["startupScripts"]) {
      found = found || s["id"] == script;
    }
    if (!found) {
      return ApiError("creating instance", "Invalid startup script.", 400);
    }
  }
  // The id is derived from the label, region and the document's clock, so the same label and
  // region give different ids when the clock differs.
  long serial = c.document.value("clock", 0L);
  std::string id = Uuid(p.Get("--label") + region + std::to_string(serial));
  Json in{{"id", id},
          {"label", p.Get("--label")},
          {"region", region},
          {"plan", plan},
          {"os_id", std::stol(os)},
          {"status", "pending"},
          {"power_status", "running"},
          {"server_status", "none"},
          {"main_ip", "0.0.0.0"},
          {"tags", CommaList(p.All("--tags"))},
          {"firewall_group_id", fw},
          {"sshKeys", CommaList(p.All("--ssh-keys"))},
          {"userData", p.Has("--userdata")},
          {"date_created", NextTimestamp(c.document)}};
  c.state["instances"].push_back(in);
  BeginTransition(
      c.document, c.state["instances"].back(),
      Json{{"status", "active"}, {"server_status", "ok"}, {"main_ip", FakeIPv4("vultr" + id)}});
  Json j = InstanceJson(c, in);
  // The password appears only in this reply and is not stored with the instance.
  j["default_password"] = "Sim#" + HexId(id, 10);
  if (Json_(p)) {
    return Ok(PrettyJson(Json{{"instance", j}}));
  }
  return Ok("ID\tIP\tLABEL\tOS\tSTATUS\tREGION\n" + id + "\t0.0.0.0\t" + p.Get("--label") + "\t" +
            j["os"].get<std::string>() + "\tpending\t" + region + "\n");
}

Outcome InstanceAction(Context& c, const Parsed& p, const std::string& action) {
  std::string id = p.positional[0];
  Json* in = FindInstance(c, id);
  // Anything other than delete or start is worded as stopping, and the verb appears in the
  // not-found error.
  std::string verb = action == "delete" ? "deleting" : action == "start" ? "starting" : "stopping";
  if (!in) {
    return ApiError(verb + " instance", "Invalid instance-id.", 404);
  }
  if (action == "delete") {
    Json& all = c.state["instances"];
    // Erasing by index; `in` is not used after the list has changed.
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i]["id"] == id) {
        all.erase(i);
        break;
      }
    }
    return Ok("Instance has been deleted\n");
  }
  // Start and stop cancel a pending transition without applying it, so an instance stopped while
  // pending keeps status pending and address 0.0.0.0.
  in->erase("pending");
  (*in)["power_status"] = action == "start" ? "running" : "stopped";
  return Ok(action == "start" ? "Started up instance\n" : "Stopped the instance\n");
}

Outcome SshKeyCreate(Context& c, const Parsed& p) {
  std::string name = p.Get("--name"), key = p.Get("--key");
  if (name.empty() || key.empty()) {
    return Fail(1, "Error: required flag(s) \"key\", \"name\" not set");
  }
  // Only keys beginning with ssh- or ecdsa- are accepted; no other check is made on the key text.
  if (key.rfind("ssh-", 0) != 0 && key.rfind("ecdsa-", 0) != 0) {
    return ApiError("creating ssh key", "Unable to create SSH Key: Invalid SSH key.", 400);
  }
  Json k{{"id", Uuid(name + key)},
         {"date_created", NextTimestamp(c.document)},
         {"name", name},
         {"ssh_key", key}};
  c.state["sshKeys"].push_back(k);
  if (Json_(p)) {
    return Ok(PrettyJson(Json{{"ssh_key", k}}));
  }
  return Ok("ID\tDATE CREATED\tNAME\tKEY\n" + k["id"].get<std::string>() + "\t" +
            k["date_created"].get<std::string>() + "\t" + name + "\t" + key + "\n");
}

Outcome FirewallGroupCreate(Context& c, const Parsed& p) {
  std::string when = NextTimestamp(c.document);
  // The id mixes HexId of the description plus timestamp with HexId of the timestamp alone, around
  // fixed middle groups. The description may be empty.
  Json g{{"id", HexId(p.Get("--description") + when, 8) + "-" + HexId(when, 4) + "-4a1e-9c3f-" +
                    HexId(when + "x", 12)},
         {"description", p.Get("--description")},
         {"date_created", when},
         {"date_modified", when},
         {"instance_count", 0},
         {"rule_count", 0},
         {"max_rule_count", 50}};
  c.state["firewallGroups"].push_back(g);
  if (Json_(p)) {
    return Ok(PrettyJson(Json{{"firewall_group", g}}));
  }
  return Ok(
      "ID\tDATE CREATED\tDATE MODIFIED\tINSTANCE COUNT\tRULE COUNT\tMAX RULE COUNT\tDESCRIPTION\n" +
      g["id"].get<std::string>() + "\t" + when + "\t" + when + "\t0\t0\t50\t" +
      p.Get("--description") + "\n");
}

Outcome FirewallRuleCreate(Context& c, const Parsed& p) {
  std::string id = p.Get("--id");
  Json* group = nullptr;
  for (auto& g : c.state["firewallGroups"]) {
    if (g["id"] == id) {
      group = &g;
    }
  }
  // The group search above runs first, but an empty --id is reported as a missing flag before the
  // lookup result is checked.
  if (id.empty()) {
    return Fail(1, "Error: required flag(s) \"id\" not set");
  }
  if (!group) {
    return ApiError("creating firewall rule", "Invalid firewall group.", 404);
  }
  std::string protocol = p.Get("--protocol"), ipType = p.Get("--ip-type"),
              subnet = p.Get("--subnet");
  if (!p.Has("--size")) {
    return Fail(1, "Error: required flag(s) \"size\" not set");
  }
  if (protocol != "tcp" && protocol != "udp" && protocol != "icmp" && protocol != "gre") {
    return ApiError("creating firewall rule", "Invalid protocol.", 400);
  }
  if (ipType != "v4" && ipType != "v6") {
    return ApiError("creating firewall rule", "Invalid ip_type.", 400);
  }
  if (subnet.empty() || subnet.find('/') != std::string::npos) {
    return ApiError("creating firewall rule", "Invalid subnet.", 400);
  }
  Json& rules = (*group)["rules"];
  if (!rules.is_array()) {
    rules = Json::array();
  }
  // Ids count up from 1 by list length, e.g. a group with two rules gets rule 3 and rule_count 3.
  long ruleId = static_cast<long>(rules.size()) + 1;
  Json rule{{"id", ruleId},
            {"type", ipType},
            {"ip_type", ipType},
            {"action", "accept"},
            {"protocol", protocol},
            {"port", p.Get("--port")},
            {"subnet", subnet},
            {"subnet_size", std::stol(p.Get("--size"))},
            {"source", p.Get("--source")},
            {"notes", p.Get("--notes")}};
  rules.push_back(rule);
  (*group)["rule_count"] = ruleId;
  if (Json_(p)) {
    return Ok(PrettyJson(Json{{"firewall_rule", rule}}));
  }
  return Ok("ID\tACTION\tTYPE\tPROTOCOL\tPORT\tSUBNET\tSOURCE\tNOTES\n" + std::to_string(ruleId) +
            "\taccept\t" + ipType + "\t" + protocol + "\t" + p.Get("--port") + "\t" + subnet + "/" +
            p.Get("--size") + "\t\t\n");
}

std::vector<Command> Commands() {
  // The paging flags shared by every list command; PageOf reads them.
  const Flag perPage{"--per-page", 1}, cursor{"--cursor", 1};
  return {
      {"version", {}, 0, 0, [](Context&, const Parsed&) { return Ok("Vultr-CLI v3.4.0\n"); }},
      {"account", {}, 0, 0, Account},
      {"account info", {}, 0, 0, Account},
      {"regions list",
       {perPage, cursor},
       0,
       0,
       [](Context& c, const Parsed& p) {
         return ListOf(c, p, "regions", "regions", "ID\tCITY\tCOUNTRY\tCONTINENT\tOPTIONS",
                       [](const Json& r) {
                         return r["id"].get<std::string>() + "\t" + r["city"].get<std::string>() +
                                "\t" + r["country"].get<std::string>() + "\t" +
                                r["continent"].get<std::string>() + "\t[ddos_protection]";
                       });
       }},
      {"plans list",
       {perPage, cursor, {"--type", 1}},
       0,
       0,
       [](Context& c, const Parsed& p) {
         return ListOf(
             c, p, "plans", "plans",
             "ID\tVCPU COUNT\tRAM\tDISK\tBANDWIDTH GB\tPRICE PER MONTH\tTYPE", [](const Json& pl) {
               char row[160];
               // The 160-byte buffer cuts off longer rows. The monthly cost prints with two
               // decimals, e.g. 5 becomes 5.00.
               std::snprintf(row, sizeof row, "%s\t%d\t%d\t%d\t%d\t%.2f\t%s",
                             pl["id"].get<std::string>().c_str(), pl["vcpu_count"].get<int>(),
                             pl["ram"].get<int>(), pl["disk"].get<int>(),
                             pl["bandwidth"].get<int>(), pl["monthly_cost"].get<double>(),
                             pl["type"].get<std::string>().c_str());
               return std::string(row);
             });
       }},
      {"os list",
       {perPage, cursor},
       0,
       0,
       [](Context& c, const Parsed& p) {
         return ListOf(c, p, "os", "os", "ID\tNAME\tARCH\tFAMILY", [](const Json& o) {
           return std::to_string(o["id"].get<long>()) + "\t" + o["name"].get<std::string>() + "\t" +
                  o["arch"].get<std::string>() + "\t" + o["family"].get<std::string>();
         });
       }},
      {"instance list", {perPage, cursor}, 0, 0, InstanceList},
      {"instance create",
       {{"--label", 1},
        {"--region", 1},
        {"--plan", 1},
        {"--os", 1},
        {"--tags", 1},
        {"--ssh-keys", 1},
        {"--firewall-group", 1},
        {"--userdata", 1},
        {"--script-id", 1},
        {"--host", 1},
        {"--ipv6", 1},
        {"--notify", 1},
        {"--auto-backup", 1}},
       0,
       0,
       InstanceCreate},
      {"instance delete",
       {},
       1,
       1,
       [](Context& c, const Parsed& p) { return InstanceAction(c, p, "delete"); }},
      {"instance start",
       {},
       1,
       1,
       [](Context& c, const Parsed& p) { return InstanceAction(c, p, "start"); }},
      {"instance stop",
       {},
       1,
       1,
       [](Context& c, const Parsed& p) { return InstanceAction(c, p, "stop"); }},
      {"ssh-key list",
       {perPage, cursor},
       0,
       0,
       [](Context& c, const Parsed& p) {
         return ListOf(
             c, p, "sshKeys", "ssh_keys", "ID\tDATE CREATED\tNAME\tKEY", [](const Json& k) {
               return k["id"].get<std::string>() + "\t" + k["date_created"].get<std::string>() +
                      "\t" + k["name"].get<std::string>() + "\t" + k["ssh_key"].get<std::string>();
             });
       }},
      {"ssh-key create", {{"--name", 1}, {"--key", 1}}, 0, 0, SshKeyCreate},
      {"firewall group list",
       {perPage, cursor},
       0,
       0,
       [](Context& c, const Parsed& p) {
         return ListOf(
             c, p, "firewallGroups", "firewall_groups", "ID\tDESCRIPTION", [](const Json& g) {
               return g["id"].get<std::string>() + "\t" + g["description"].get<std::string>();
             });
       }},
      {"firewall group create", {{"--description", 1}}, 0, 0, FirewallGroupCreate},
      {"firewall rule create",
       {{"--id", 1},
        {"--protocol", 1},
        {"--port", 1},
        {"--subnet", 1},
        {"--size", 1},
        {"--ip-type", 1},
        {"--source", 1},
        {"--notes", 1}},
       0,
       0,
       FirewallRuleCreate},
  };
}

}  // namespace

Outcome RunVultr(Context& ctx) {
  // Built on first use and reused for later calls in the same process.
  static const std::vector<Command> commands = Commands();
  // Matching comes before the key check, so an unknown command is reported as unknown even when no
  // key is set.
  auto m = MatchCommand(commands, kGlobal, ctx.args);
  if (!m) {
    return Unknown(ctx.tool, ctx.args);
  }
  // Every command except version needs a key: an empty key gives the export hint, and a key that
  // fails the state's checks gives a 401 API error.
  if (m->command->path != "version") {
    std::string key = ResolveKey(m->parsed);
    if (key.empty()) {
      return Fail(
          1,
          "Error: Please export your VULTR API key as an environment variable or add `api-key` to "
          "your config file, eg:\nexport VULTR_API_KEY='<api_key_from_vultr_account>'");
    }
    // Accepted only when the state's signedIn is true and either acceptAnyKey is set or the key
    // equals the stored apiKey.
    bool valid = ctx.state.value("signedIn", false) &&
                 (ctx.state.value("acceptAnyKey", false) || key == ctx.state.value("apiKey", ""));
    if (!valid) {
      return ApiError("getting account info", "Invalid API token.", 401);
    }
  }
  return m->command->handler(ctx, m->parsed);
}

}  // namespace skerrymoor::cloudsim
