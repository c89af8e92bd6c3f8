// The simulated Hetzner Cloud CLI: contexts, locations, server types, images,
// SSH keys, firewalls and servers. The state's "version" picks the JSON shape:
// below 1.40 the old one (null for empty lists, "datacenter" instead of
// "location", no "architecture", zero-time "deprecated", no --token-from-env).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "cloudsim/providers.h"
#include "cloudsim/state.h"
#include "platform/console.h"
#include "platform/env.h"

namespace skerrymoor::cloudsim {
namespace {

// Flags accepted alongside every command's own flags. The number pairs each with 1 when it takes a
// value and 0 for a switch, as the command table does for --token-from-env.
const std::vector<Flag> kGlobal = {
    {"-o", 1}, {"--output", 1}, {"--context", 1}, {"--poll-interval", 1}, {"--quiet", 0}};

// Every hcloud failure exits with status 1, and its text begins with "hcloud: ".
Outcome Error(const std::string& text) { return Fail(1, "hcloud: " + text); }

// Only "major.minor" is read from the state's version, which defaults to "1.51.0". "1.39.2" is
// legacy and "1.40.0" or "2.0" is not. Unparsable text leaves both parts 0, which also counts as
// legacy.
bool Legacy(const Context& c) {
  int major = 0, minor = 0;
  std::sscanf(c.state.value("version", std::string("1.51.0")).c_str(), "%d.%d", &major, &minor);
  return major < 1 || (major == 1 && minor < 40);
}

// Only the exact value "json" switches to JSON. Any other value of -o or --output, such as "yaml",
// falls back to the table text.
bool WantsJson(const Parsed& p) {
  for (const auto& o : p.All("-o")) {
    if (o == "json") {
      return true;
    }
  }
  for (const auto& o : p.All("--output")) {
    if (o == "json") {
      return true;
    }
  }
  return false;
}

// Callers always build both the JSON items and the table, and only one of them is printed. Old
// versions print the literal null for an empty list, where newer ones print an empty array.
Outcome List(const Context& c, const Parsed& p, const Json& items, const std::string& table) {
  if (WantsJson(p)) {
    if (items.empty() && Legacy(c)) {
      return Ok("null\n");
    }
    return Ok(PrettyJson(items));
  }
  return Ok(table);
}

const Json* FindLocation(Context& c, const std::string& name) {
  for (const auto& l : c.state["locations"]) {
    // The key matches either the name or the decimal id, so "fsn1" and its numeric id both find
    // the same entry. The returned pointer points into the state.
    if (l["name"] == name || std::to_string(l["id"].get<long>()) == name) {
      return &l;
    }
  }
  return nullptr;
}

const Json* FindType(Context& c, const std::string& name) {
  for (const auto& t : c.state["serverTypes"]) {
    if (t["name"] == name || std::to_string(t["id"].get<long>()) == name) {
      return &t;
    }
  }
  return nullptr;
}

// The state's "datacenter" member is left out here; ServerJson reads it separately for the old
// datacenter shape.
Json LocationJson(const Json& l) {
  return Json{{"id", l["id"]},
              {"name", l["name"]},
              {"description", l["description"]},
              {"country", l["country"]},
              {"city", l["city"]},
              {"latitude", l["latitude"]},
              {"longitude", l["longitude"]},
              {"network_zone", l["network_zone"]}};
}

Json TypeJson(const Context& c, const Json& t) {
  // In this output, deprecated is always false and storage_type always "local", whatever the state
  // holds.
  Json j{{"id", t["id"]},
         {"name", t["name"]},
         {"description", t["description"]},
         {"cores", t["cores"]},
         {"memory", t["memory"]},
         {"disk", t["disk"]},
         {"deprecated", false},
         {"prices", Json::array()},
         {"storage_type", "local"},
         {"cpu_type", t["cpu_type"]}};
  // Every price entry gets the same included traffic and per-TB price, the same included traffic
  // the server JSON reports.
  for (const auto& pr : t["prices"]) {
    Json e = pr;
    e["included_traffic"] = 21990232555520LL;
    e["price_per_tb_traffic"] = {{"net", "1.0000000000"}, {"gross", "1.1900000000"}};
    j["prices"].push_back(e);
  }
  if (!Legacy(c)) {
    j["architecture"] = t["architecture"];
  }
  return j;
}

Json ImageJson(const Context& c, const Json& i) {
  Json j{{"id", i["id"]},
         {"type", "system"},
         {"status", "available"},
         {"name", i["name"]},
         {"description", i["description"]},
         {"image_size", nullptr},
         {"disk_size", 5},
         {"created", "2024-04-25T13:56:38Z"},
         {"created_from", nullptr},
         {"bound_to", nullptr},
         {"os_flavor", i["os_flavor"]},
         {"os_version", i["os_version"]},
         {"rapid_deploy", true},
         {"protection", {{"delete", false}}},
         {"labels", Json::object()}};
  // The old shape marks "not deprecated" with a zero timestamp string and has no architecture; the
  // new one uses null and adds architecture.
  if (Legacy(c)) {
    j["deprecated"] = "0001-01-01T00:00:00Z";
  } else {
    j["deprecated"] = nullptr;
    j["architecture"] = i["architecture"];
  }
  return j;
}

const Json* FindImageById(Context& c, long id) {
  for (const auto& i : c.state["images"]) {
    // Compared as a number, unlike the name-or-id string matches of the other finders.
    if (i["id"] == id) {
      return &i;
    }
  }
  return nullptr;
}

Json* FindServer(Context& c, const std::string& key) {
  for (auto& s : c.state["servers"]) {
    // The first server whose name or decimal id matches wins; the pointer allows callers to change
    // the stored record.
    if (s["name"] == key || std::to_string(s["id"].get<long>()) == key) {
      return &s;
    }
  }
  return nullptr;
}

Json* FindFirewall(Context& c, const std::string& key) {
  for (auto& f : c.state["firewalls"]) {
    // Name and id share one key space, so FirewallCreate also refuses a name that equals an
    // existing firewall's id.
    if (f["name"] == key || std::to_string(f["id"].get<long>()) == key) {
      return &f;
    }
  }
  return nullptr;
}

Json ServerJson(Context& c, const Json& s) {
  // Type and location are looked up by the names stored at creation. If one is missing, the output
  // shows null and the dependent fields fall back.
  const Json* type = FindType(c, s["type"].get<std::string>());
  const Json* loc = FindLocation(c, s["location"].get<std::string>());
  std::string ip = s.value("ip", "");
  long id = s["id"].get<long>();
  Json image = nullptr;
  // Several images can share a name across architectures, so the stored imageId narrows the match
  // when present. Without it, the first image of the name is shown.
  for (const auto& i : c.state["images"]) {
    if (i["name"] == s.value("image", "") &&
        (s.contains("imageId") ? i["id"] == s["imageId"] : true)) {
      image = ImageJson(c, i);
      break;
    }
  }
  Json firewalls = Json::array();
  // Every firewall whose appliedTo list holds this server's id is reported as applied.
  for (const auto& f : c.state["firewalls"]) {
    for (const auto& a : f.value("appliedTo", Json::array())) {
      if (a == id) {
        firewalls.push_back(Json{{"id", f["id"]}, {"status", "applied"}});
      }
    }
  }
  // Address ids are offsets of the server id: server 41234567 gets IPv4 id 48234567 and IPv6 id
  // 49234567. The IPv6 prefix is built the same way ServerCreate prints it.
  Json j{{"id", id},
         {"name", s["name"]},
         {"status", s["status"]},
         {"created", s.value("created", "")},
         {"public_net",
          {{"ipv4",
            {{"id", id + 7000000},
             {"ip", ip},
             {"blocked", false},
             {"dns_ptr", "static." + ip + ".clients.your-server.de"}}},
           {"ipv6",
            {{"id", id + 8000000},
             {"ip", "2a01:4f8:c012:" + HexId(std::to_string(id), 4) + "::/64"},
             {"blocked", false},
             {"dns_ptr", Json::array()}}},
           {"floating_ips", Json::array()},
           {"firewalls", firewalls}}},
         {"private_net", Json::array()},
         {"server_type", type ? TypeJson(c, *type) : Json(nullptr)}};
  Json locationJson = loc ? LocationJson(*loc) : Json(nullptr);
  // The old shape nests the location inside a datacenter whose id is the location id plus 10, e.g.
  // location 1 gives datacenter 11. Without a location, the datacenter's id is 0 and its name
  // empty.
  if (Legacy(c)) {
    j["datacenter"] =
        Json{{"id", loc ? (*loc)["id"].get<long>() + 10 : 0},
             {"name", loc ? (*loc)["datacenter"] : Json("")},
             {"description", loc ? "Datacenter " + (*loc)["datacenter"].get<std::string>() : ""},
             {"location", locationJson}};
  } else {
    j["location"] = locationJson;
  }
  j["image"] = image;
  j["iso"] = nullptr;
  j["rescue_enabled"] = false;
  j["locked"] = false;
  j["backup_window"] = "";
  j["outgoing_traffic"] = 0;
  j["ingoing_traffic"] = 0;
  j["included_traffic"] = 21990232555520LL;
  j["protection"] = {{"delete", false}, {"rebuild", false}};
  j["labels"] = s.value("labels", Json::object());
  j["volumes"] = Json::array();
  j["load_balancers"] = Json::array();
  // Taken from the server type's disk, or 0 when the type is missing.
  j["primary_disk_size"] = type ? (*type)["disk"] : Json(0);
  j["placement_group"] = nullptr;
  return j;
}

// Contexts.
Outcome ContextActive(Context& c, const Parsed&) {
  // HCLOUD_CONTEXT overrides the stored context. With neither set, nothing is printed, not even a
  // newline.
  std::string name = c.state.value("activeContext", "");
  std::string env = platform::GetEnvOr("HCLOUD_CONTEXT");
  if (!env.empty()) {
    name = env;
  }
  return Ok(name.empty() ? "" : name + "\n");
}

Outcome ContextCreate(Context& c, const Parsed& p) {
  std::string name = p.positional[0];
  // This runs before the duplicate check, so old versions reject the flag even for a name already
  // in use.
  if (p.Has("--token-from-env") && Legacy(c)) {
    return Error("unknown flag: --token-from-env");
  }
  for (const auto& ctx : c.state["contexts"]) {
    if (ctx["name"] == name) {
      return Error("name already used");
    }
  }
  std::string token;
  if (p.Has("--token-from-env")) {
    token = platform::GetEnvOr("HCLOUD_TOKEN");
    if (token.empty()) {
      return Error("HCLOUD_TOKEN is not set");
    }
  } else {
    // The real tool reads the token with a terminal password prompt only.
    if (!platform::IsTerminal(platform::StdStream::kIn)) {
      return Error("inappropriate ioctl for device");
    }
    std::cout << "Token: " << std::flush;
    // An empty optional, meaning input ended before a line, is reported as "EOF".
    auto line = platform::ReadSecretLine();
    std::cout << "\n";
    if (!line) {
      return Error("EOF");
    }
    token = *line;
  }
  // Only the length is checked: 63 or 65 characters fail, and any 64 characters pass.
  if (token.size() != 64) {
    return Error("entered token is invalid (must be exactly 64 characters long)");
  }
  // A newly created context always becomes the active one.
  c.state["contexts"].push_back(Json{{"name", name}, {"token", token}});
  c.state["activeContext"] = name;
  return Ok("Context " + name + " created and activated\n");
}

Outcome ContextUse(Context& c, const Parsed& p) {
  for (const auto& ctx : c.state["contexts"]) {
    if (ctx["name"] == p.positional[0]) {
      // Names must match exactly; success prints nothing.
      c.state["activeContext"] = p.positional[0];
      return Ok("");
    }
  }
  return Error("context not found: " + p.positional[0]);
}

Outcome ContextDelete(Context& c, const Parsed& p) {
  Json& all = c.state["contexts"];
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i]["name"] == p.positional[0]) {
      all.erase(i);
      // The active name is reset to "" rather than removed; RunHcloud treats "" as no active
      // context.
      if (c.state.value("activeContext", "") == p.positional[0]) {
        c.state["activeContext"] = "";
      }
      return Ok("");
    }
  }
  return Error("context not found: " + p.positional[0]);
}

Outcome ContextList(Context& c, const Parsed& p) {
  Json items = Json::array();
  std::string table = "ACTIVE   NAME\n";
  for (const auto& ctx : c.state["contexts"]) {
    // The mark follows the stored active context only; HCLOUD_CONTEXT, which ContextActive
    // honours, is ignored here.
    bool active = ctx["name"] == c.state.value("activeContext", "");
    items.push_back(Json{{"active", active}, {"name", ctx["name"]}});
    // The marker column is nine characters wide, so names line up under NAME.
    table +=
        std::string(active ? "*        " : "         ") + ctx["name"].get<std::string>() + "\n";
  }
  return List(c, p, items, table);
}

// Lists.
Outcome ServerList(Context& c, const Parsed& p) {
  Json items = Json::array();
  std::string table =
      "ID         NAME                 STATUS     IPV4              LOCATION   AGE\n";
  // Each server is rendered into both the JSON and the table row before Settle is called on it.
  for (auto& s : c.state["servers"]) {
    items.push_back(ServerJson(c, s));
    char row[256];
    // snprintf cuts a row longer than the buffer. The AGE column is always "1d".
    std::snprintf(row, sizeof row, "%-10ld %-20s %-10s %-17s %-10s 1d\n", s["id"].get<long>(),
                  s["name"].get<std::string>().c_str(), s["status"].get<std::string>().c_str(),
                  s.value("ip", "").c_str(), s["location"].get<std::string>().c_str());
    table += row;
    Settle(s);
  }
  return List(c, p, items, table);
}

// Shared by the server-type, location, SSH key and firewall listings; make turns each stored
// record into its output form.
Outcome SimpleList(Context& c, const Parsed& p, const char* member,
                   Json (*make)(const Context&, const Json&)) {
  Json items = Json::array();
  std::string table = "ID         NAME\n";
  for (const auto& x : c.state[member]) {
    Json j = make(c, x);
    items.push_back(j);
    // The table reads id and name from the rendered JSON, showing 0 and "" when they are absent.
    table += std::to_string(j.value("id", 0L)) + "   " + j.value("name", std::string()) + "\n";
  }
  return List(c, p, items, table);
}

Outcome ImageList(Context& c, const Parsed& p) {
  // The long form wins when both spellings are given.
  std::string type = p.Get("--type", p.Get("-t", ""));
  std::string arch = p.Get("--architecture", p.Get("-a", ""));
  if (!arch.empty() && Legacy(c)) {
    return Error("unknown flag: --architecture");
  }
  Json items = Json::array();
  std::string table = "ID          TYPE     NAME              DESCRIPTION       ARCHITECTURE\n";
  for (const auto& i : c.state["images"]) {
    // All images here are system images, so any other --type value, such as "snapshot", yields an
    // empty list.
    if (!type.empty() && type != "system") {
      continue;
    }
    if (!arch.empty() && i["architecture"] != arch) {
      continue;
    }
    items.push_back(ImageJson(c, i));
    table += std::to_string(i["id"].get<long>()) + "   system   " + i["name"].get<std::string>() +
             "   " + i["description"].get<std::string>() + "   " +
             i["architecture"].get<std::string>() + "\n";
  }
  return List(c, p, items, table);
}

// SSH keys are stored in their output shape already.
Json SshKeyJson(const Context&, const Json& k) { return k; }
Json FirewallJson(const Context&, const Json& f) {
  Json applied = Json::array();
  for (const auto& a : f.value("appliedTo", Json::array())) {
    // Each stored server id becomes an applied_to entry of type "server".
    applied.push_back(Json{{"type", "server"}, {"server", {{"id", a}}}});
  }
  return Json{{"id", f["id"]},           {"name", f["name"]},   {"labels", Json::object()},
              {"created", f["created"]}, {"rules", f["rules"]}, {"applied_to", applied}};
}

Outcome SshKeyCreate(Context& c, const Parsed& p) {
  std::string name = p.Get("--name");
  std::string key = p.Get("--public-key");
  // The file must exist, but its contents are never read: every file gives the same fixed key. A
  // second key from a file therefore fails with the same-fingerprint error.
  if (p.Has("--public-key-from-file")) {
    std::string path = p.Get("--public-key-from-file");
    if (!std::filesystem::exists(path)) {
      return Error("open " + path + ": no such file or directory");
    }
    key = "ssh-ed25519 AAAAfromfile";
  }
  // These checks run after the file check, so a missing file is reported even when --name is
  // absent.
  if (name.empty()) {
    return Error("required flag(s) \"name\" not set");
  }
  if (key.empty()) {
    return Error("no public key specified");
  }
  // Only the prefix is checked: the key must start with "ssh-" or "ecdsa-".
  if (key.rfind("ssh-", 0) != 0 && key.rfind("ecdsa-", 0) != 0) {
    return Error("invalid input in field 'public_key' (invalid_input)");
  }
  // Both checks run for each existing key in turn, so the first conflicting key decides which
  // error is shown.
  for (const auto& k : c.state["sshKeys"]) {
    if (k["name"] == name) {
      return Error("SSH key with the same name already exists (uniqueness_error)");
    }
    if (k["public_key"] == key) {
      return Error("SSH key with the same fingerprint already exists (uniqueness_error)");
    }
  }
  // The id is derived from name plus key text, and the fingerprint from hex pieces of the key and
  // name around fixed segments.
  long id = NumericId(name + key, 10000000, 89999999);
  c.state["sshKeys"].push_back(
      Json{{"id", id},
           {"name", name},
           {"fingerprint", HexId(key, 2) + ":" + HexId(key + "1", 2) +
                               ":5e:0c:2b:aa:91:" + HexId(name, 2) + ":10:77:03:fe:6d:21:c4:8b"},
           {"public_key", key},
           {"labels", Json::object()},
           {"created", NextTimestamp(c.document)}});
  return Ok("SSH key " + std::to_string(id) + " created\n");
}

Outcome FirewallCreate(Context& c, const Parsed& p) {
  std::string name = p.Get("--name");
  if (name.empty()) {
    return Error("required flag(s) \"name\" not set");
  }
  if (FindFirewall(c, name)) {
    return Error("name is already used (uniqueness_error)");
  }
  // The document clock is mixed into the id, so the same name created again at a later clock can
  // get a different id.
  long id = NumericId(name + std::to_string(c.document.value("clock", 0L)), 1000000, 8999999);
  c.state["firewalls"].push_back(Json{{"id", id},
                                      {"name", name},
                                      {"rules", Json::array()},
                                      {"appliedTo", Json::array()},
                                      {"created", NextTimestamp(c.document)}});
  return Ok("Firewall " + std::to_string(id) + " created\n");
}

Outcome FirewallAddRule(Context& c, const Parsed& p) {
  Json* f = FindFirewall(c, p.positional[0]);
  if (!f) {
    return Error("Firewall not found: " + p.positional[0]);
  }
  std::string direction = p.Get("--direction"), protocol = p.Get("--protocol"),
              port = p.Get("--port");
  // The order of checks decides which error appears first: direction, then protocol, then port,
  // then sources.
  if (direction != "in" && direction != "out") {
    return Error("invalid direction: " + direction);
  }
  if (protocol != "tcp" && protocol != "udp" && protocol != "icmp" && protocol != "esp" &&
      protocol != "gre") {
    return Error("invalid protocol: " + protocol);
  }
  // A port is needed only for tcp and udp; icmp, esp and gre rules are stored with an empty port.
  if ((protocol == "tcp" || protocol == "udp") && port.empty()) {
    return Error("port is required (--port)");
  }
  std::vector<std::string> sources = p.All("--source-ips");
  if (direction == "in" && sources.empty()) {
    return Error("--source-ips is required when direction is in");
  }
  for (const auto& s : sources) {
    // A source counts as CIDR once it contains a '/'; nothing else about it is checked.
    if (s.find('/') == std::string::npos) {
      return Error("invalid CIDR on index 0 : invalid CIDR address: " + s);
    }
  }
  (*f)["rules"].push_back(Json{{"direction", direction},
                               {"protocol", protocol},
                               {"port", port},
                               {"source_ips", sources},
                               {"destination_ips", p.All("--destination-ips")},
                               {"description", nullptr}});
  return Ok("Firewall Rules for Firewall " + std::to_string((*f)["id"].get<long>()) + " updated\n");
}

Outcome FirewallDelete(Context& c, const Parsed& p) {
  Json& all = c.state["firewalls"];
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i]["name"] == p.positional[0] ||
        std::to_string(all[i]["id"].get<long>()) == p.positional[0]) {
      // A firewall still applied to any server cannot be deleted. ServerDelete removes its ids
      // from appliedTo, so deleting the servers first frees it.
      if (!all[i]["appliedTo"].empty()) {
        return Error("firewall is still in use (resource_in_use)");
      }
      long id = all[i]["id"].get<long>();
      all.erase(i);
      return Ok("Firewall " + std::to_string(id) + " deleted\n");
    }
  }
  return Error("Firewall not found: " + p.positional[0]);
}

// Checks run in a fixed order (required flags, type, image, architecture, location, price, SSH
// keys, firewalls, labels, user data, name), and the first failure returns before the state
// changes.
Outcome ServerCreate(Context& c, const Parsed& p) {
  std::string name = p.Get("--name"), typeName = p.Get("--type"), imageArg = p.Get("--image");
  if (name.empty() || typeName.empty() || imageArg.empty()) {
    return Error("required flag(s) \"image\", \"name\", \"type\" not set");
  }
  const Json* type = FindType(c, typeName);
  if (!type) {
    return Error("Server Type not found: " + typeName);
  }
  std::string arch = (*type)["architecture"].get<std::string>();
  const Json* image = nullptr;
  // An all-digit argument such as "114690387" is an image id; anything else is a name.
  bool numeric = !imageArg.empty() && std::all_of(imageArg.begin(), imageArg.end(), ::isdigit);
  if (numeric) {
    image = FindImageById(c, std::stol(imageArg));
  } else {
    for (const auto& i : c.state["images"]) {
      if (i["name"] != imageArg) {
        continue;
      }
      // The old tool takes the first image of the name; newer ones pick the server type's
      // architecture.
      if (Legacy(c) || i["architecture"] == arch) {
        image = &i;
        break;
      }
    }
  }
  if (!image) {
    return Error("image not found: " + imageArg);
  }
  if ((*image)["architecture"] != arch) {
    return Error("image has incompatible architecture (invalid_input)");
  }
  // --location wins over --datacenter; with neither, "fsn1" is used.
  std::string location = p.Get("--location", p.Get("--datacenter", "fsn1"));
  // Only the text before the first '-' is looked up: "fsn1-dc14" finds "fsn1", and text without
  // '-' is used whole.
  const Json* loc = FindLocation(c, location.substr(0, location.find('-')));
  if (!loc) {
    return Error("Location not found: " + location);
  }
  bool sold = false;
  // The type is sold in a location only if one of its price entries names that location.
  for (const auto& pr : (*type)["prices"]) {
    sold = sold || pr["location"] == (*loc)["name"];
  }
  if (!sold) {
    return Error("unsupported location for server type (unsupported_location_for_server_type)");
  }
  for (const auto& key : p.All("--ssh-key")) {
    bool found = false;
    for (const auto& k : c.state["sshKeys"]) {
      // A key may be named or given by its decimal id.
      found = found || k["name"] == key || std::to_string(k["id"].get<long>()) == key;
    }
    if (!found) {
      return Error("lookup SSH key by fingerprint: open " + key + ": no such file or directory");
    }
  }
  std::vector<Json*> firewalls;
  for (const auto& fw : p.All("--firewall")) {
    Json* f = FindFirewall(c, fw);
    if (!f) {
      return Error("Firewall not found: " + fw);
    }
    firewalls.push_back(f);
  }
  Json labels = Json::object();
  for (const auto& l : p.All("--label")) {
    size_t eq = l.find('=');
    if (eq == std::string::npos) {
      return Error("invalid label: " + l);
    }
    labels[l.substr(0, eq)] = l.substr(eq + 1);
  }
  for (const auto& path : p.All("--user-data-from-file")) {
    if (path != "-" && !std::filesystem::exists(path)) {
      return Error("open " + path + ": no such file or directory");
    }
  }
  // The name check comes after all other validation, so an invalid create reports its flag errors
  // first.
  if (FindServer(c, name)) {
    return Error("server name is already used (uniqueness_error)");
  }
  // The id comes from the name and the document clock, and the IPv4 address from the name and that
  // id.
  long id = NumericId(name + std::to_string(c.document.value("clock", 0L)), 40000000, 59999999);
  std::string ip = FakeIPv4("hcloud" + name + std::to_string(id));
  Json server{{"id", id},
              {"name", name},
              {"status", "initializing"},
              {"type", (*type)["name"]},
              {"location", (*loc)["name"]},
              {"image", (*image)["name"]},
              {"imageId", (*image)["id"]},
              {"ip", ip},
              {"labels", labels},
              {"sshKeys", p.All("--ssh-key")},
              {"userData", p.Has("--user-data-from-file")},
              {"created", NextTimestamp(c.document)}};
  c.state["servers"].push_back(server);
  // The transition is started on the record stored in the state, not on the local copy.
  BeginTransition(c.document, c.state["servers"].back(), Json{{"status", "running"}});
  // Firewalls record the server only after every check has passed, so a failed create leaves them
  // unchanged.
  for (Json* f : firewalls) {
    (*f)["appliedTo"].push_back(id);
  }
  // The same prefix ServerJson reports as the IPv6 network.
  std::string six = "2a01:4f8:c012:" + HexId(std::to_string(id), 4);
  return Ok("Server " + std::to_string(id) + " created\nIPv4: " + ip + "\nIPv6: " + six +
            "::1\nIPv6 Network: " + six + "::/64\n");
}

Outcome ServerDelete(Context& c, const Parsed& p) {
  std::string out;
  // Keys are handled in order. When one is not found, the error returns with the earlier servers
  // already erased from c.state.
  for (const auto& key : p.positional) {
    Json& all = c.state["servers"];
    bool found = false;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i]["name"] == key || std::to_string(all[i]["id"].get<long>()) == key) {
        long id = all[i]["id"].get<long>();
        all.erase(i);
        // The deleted id is removed from every firewall's appliedTo, which lets FirewallDelete
        // succeed afterwards.
        for (auto& f : c.state["firewalls"]) {
          Json kept = Json::array();
          for (const auto& a : f["appliedTo"]) {
            if (a != id) {
              kept.push_back(a);
            }
          }
          f["appliedTo"] = kept;
        }
        // The message echoes the key as given, name or id, not the server's id.
        out += "Server " + key + " deleted\n";
        found = true;
        break;
      }
    }
    if (!found) {
      return Error("Server not found: " + key);
    }
  }
  return Ok(out);
}

Outcome ServerPower(Context& c, const Parsed& p, bool on) {
  Json* s = FindServer(c, p.positional[0]);
  if (!s) {
    return Error("Server not found: " + p.positional[0]);
  }
  // Any "pending" member is dropped before the new transition starts. A server that is already
  // running still passes through "starting".
  s->erase("pending");
  (*s)["status"] = on ? "starting" : "stopping";
  BeginTransition(c.document, *s, Json{{"status", on ? "running" : "off"}});
  return Ok("Server " + std::to_string((*s)["id"].get<long>()) +
            (on ? " started\n" : " stopped\n"));
}

Outcome ServerDescribe(Context& c, const Parsed& p) {
  Json* s = FindServer(c, p.positional[0]);
  if (!s) {
    return Error("Server not found: " + p.positional[0]);
  }
  Json j = ServerJson(c, *s);
  // The text form shows only id, name and status, separated by tabs.
  if (WantsJson(p)) {
    return Ok(PrettyJson(j));
  }
  return Ok("ID:\t\t" + std::to_string((*s)["id"].get<long>()) + "\nName:\t\t" +
            (*s)["name"].get<std::string>() + "\nStatus:\t\t" + (*s)["status"].get<std::string>() +
            "\n");
}

std::vector<Command> Commands() {
  // The handler holds its own copies of member and make, so each listing keeps its own pair.
  auto list = [](const char* member, Json (*make)(const Context&, const Json&)) {
    return [=](Context& c, const Parsed& p) { return SimpleList(c, p, member, make); };
  };
  const Flag selector{"--selector", 1}, sort{"--sort", 1};
  // Each entry holds the command path, its own flags, the least and most positional arguments, and
  // the handler. Handlers that read positional[0] are all listed with a minimum of 1.
  return {
      {"version",
       {},
       0,
       0,
       [](Context& c, const Parsed&) {
         // Reports the same version, defaulting to 1.51.0, that Legacy reads.
         return Ok("hcloud v" + c.state.value("version", std::string("1.51.0")) + "\n");
       }},
      {"context active", {}, 0, 0, ContextActive},
      {"context create", {{"--token-from-env", 0}}, 1, 1, ContextCreate},
      {"context use", {}, 1, 1, ContextUse},
      {"context delete", {}, 1, 1, ContextDelete},
      {"context list", {}, 0, 0, ContextList},
      {"server list", {selector, sort, {"--status", 1}}, 0, 0, ServerList},
      {"server describe", {}, 1, 1, ServerDescribe},
      {"server create",
       {{"--name", 1},
        {"--type", 1},
        {"--image", 1},
        {"--location", 1},
        {"--datacenter", 1},
        {"--ssh-key", 1},
        {"--firewall", 1},
        {"--label", 1},
        {"--user-data-from-file", 1},
        {"--start-after-create", 0},
        {"--without-ipv6", 0},
        {"--automount", 0}},
       0,
       0,
       ServerCreate},
      {"server delete", {}, 1, 20, ServerDelete},
      {"server poweron",
       {},
       1,
       1,
       [](Context& c, const Parsed& p) { return ServerPower(c, p, true); }},
      {"server poweroff",
       {},
       1,
       1,
       [](Context& c, const Parsed& p) { return ServerPower(c, p, false); }},
      {"server shutdown",
       {},
       1,
       1,
       [](Context& c, const Parsed& p) { return ServerPower(c, p, false); }},
      {"server-type list",
       {sort},
       0,
       0,
       list("serverTypes", [](const Context& c, const Json& t) { return TypeJson(c, t); })},
      {"location list",
       {sort},
       0,
       0,
       list("locations", [](const Context&, const Json& l) { return LocationJson(l); })},
      {"image list",
       {{"--type", 1}, {"-t", 1}, {"--architecture", 1}, {"-a", 1}, selector, sort},
       0,
       0,
       ImageList},
      {"ssh-key list", {selector, sort}, 0, 0, list("sshKeys", SshKeyJson)},
      {"ssh-key create",
       {{"--name", 1}, {"--public-key", 1}, {"--public-key-from-file", 1}, {"--label", 1}},
       0,
       0,
       SshKeyCreate},
      {"firewall list", {selector, sort}, 0, 0, list("firewalls", FirewallJson)},
      {"firewall create",
       {{"--name", 1}, {"--label", 1}, {"--rules-file", 1}},
       0,
       0,
       FirewallCreate},
      {"firewall add-rule",
       {{"--direction", 1},
        {"--protocol", 1},
        {"--port", 1},
        {"--source-ips", 1},
        {"--destination-ips", 1},
        {"--description", 1}},
       1,
       1,
       FirewallAddRule},
      {"firewall delete", {}, 1, 1, FirewallDelete},
  };
}

}  // namespace

Outcome RunHcloud(Context& ctx) {
  // The table is built once per process and then reused.
  static const std::vector<Command> commands = Commands();
  auto m = MatchCommand(commands, kGlobal, ctx.args);
  if (!m) {
    return Unknown(ctx.tool, ctx.args);
  }
  const std::string& path = m->command->path;
  // "version" and every command starting with "context" run without credentials. All others need
  // an active context or a non-empty HCLOUD_TOKEN.
  if (path != "version" && path.rfind("context", 0) != 0) {
    std::string active = ctx.state.value("activeContext", "");
    bool haveToken = !platform::GetEnvOr("HCLOUD_TOKEN").empty();
    if (active.empty() && !haveToken) {
      return Error("no active context or token (see `hcloud context --help`)");
    }
    // Checked only after credentials are present, so a missing context is reported first.
    if (ctx.state.value("tokenRejected", false)) {
      return Error("unable to authenticate your token (unauthorized)");
    }
  }
  return m->command->handler(ctx, m->parsed);
}

}  // namespace skerrymoor::cloudsim
