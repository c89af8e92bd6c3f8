/*
 * Drives vultr-cli through runner_ for the account checks, the API-key sign-in, SSH key
 * registration, paged listings of instances and plans, and creating, deleting and powering boxes.
 * Each operation passes the values it will hand the tool through the argument guards, runs one or
 * more tool calls and decodes their JSON answers. EnsureSSHKey stores an SSH key id in cache_
 * under cacheMu_, and CreateBox later attaches it, so a box created before that call gets no key.
 * The two account answers live in account_ and are cleared after a successful sign-in.
 */
#include "cloud/vultr.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <mutex>

#include "cloud/arg_guard.h"
#include "cloud/decode.h"
#include "cloud/provider_log.h"
#include "common/strings.h"
#include "common/time.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace skerrymoor::cloud {

namespace {

using nlohmann::json;
using Args = std::vector<std::string>;

// Put on every box CreateBox makes; ListBoxes looks for it to tell this program's boxes from
// others.
constexpr const char* kTag = "SKERRYMOOR";

// PowerState starts as "off", so only an active instance whose power is "running" shows "on". For
// example, active with power "stopped" gives State "stopped" and PowerState "off". Pending gives
// "creating", and any status not listed gives "unknown".
void MapStatus(const std::string& status, const std::string& power, models::Box& box) {
  box.PowerState = "off";
  if (status == "active") {
    box.State = power == "running" ? "running" : "stopped";
    box.PowerState = power == "running" ? "on" : "off";
  } else if (status == "pending") {
    box.State = "creating";
  } else if (status == "suspended") {
    box.State = "stopped";
  } else {
    box.State = "unknown";
  }
}

// Keeps only the run's error, so the tool's output is dropped from the status.
common::Status FromRun(const CommandResult& r) {
  return r.ok() ? common::Ok() : common::Status(common::Fail(*r.error));
}

}  // namespace

VultrProvider::VultrProvider(db::DB* db, VultrDeps deps)
    : db_(db),
      runner_(deps.runner ? std::move(deps.runner) : std::make_shared<RealVultrCommandRunner>([] {
        // The real runner calls this on each run, so the key is looked up again every time rather
        // than fixed when the provider is built.
        return withVultrAPIEnv();
      })),
      clock_(deps.clock ? *deps.clock : SteadyClock()),
      toolInstalled_(std::move(deps.toolInstalled)),
      console_(deps.console ? std::move(*deps.console) : ConsoleIO::Real()) {
  // Without an injected check, the tool counts as installed only when vultr-cli is found on the
  // search path.
  if (!toolInstalled_) {
    toolInstalled_ = [] { return platform::FindExecutable("vultr-cli").has_value(); };
  }
}

std::unique_ptr<VultrProvider> NewVultrProvider(db::DB* db) {
  return std::make_unique<VultrProvider>(db, VultrDeps{});
}

bool VultrProvider::IsInstalled() const { return toolInstalled_(); }

// Slot 0 holds IsAvailable's answer and slot 1 IsAuthenticated's. They share one timestamp, so
// checking either keeps both cached. Availability is false without running anything when the tool
// is missing.
bool VultrProvider::checkAccount(bool availability) {
  return account_.Get(availability ? 0 : 1, [&] {
    if (availability && !IsInstalled()) {
      return false;
    }
    // A successful "account info" is what counts as a working key; the error text is only logged.
    auto result = runner_->Run({"account", "info"});
    if (!result.ok()) {
      vultrLogf("{} account info failed: {}", availability ? "IsAvailable" : "IsAuthenticated",
                result.error->Message());
    }
    return result.ok();
  });
}

bool VultrProvider::IsAvailable() { return checkAccount(true); }
bool VultrProvider::IsAuthenticated() { return checkAccount(false); }

common::Status VultrProvider::Authenticate() {
  std::ostream& out = *console_.out;
  out << "\n[*] Vultr authentication required\n"
      << "[*] You need an API key from the Vultr control panel\n"
      << "\nWould you like to open the Vultr API settings page? (y/n)\n"
      << std::flush;
  std::string answer = console_.ReadWord();
  if (answer == "y" || answer == "Y") {
    out << fmt::format("\n[*] Opening {} in your browser...\n\n", kVultrAPISettingsURL)
        << "[*] Click 'Enable API' if not already enabled, then copy your API key\n"
        << std::flush;
    if (console_.openBrowser) {
      console_.openBrowser(kVultrAPISettingsURL);
    }
    out << "\nPress Enter when you have your API key ready...\n" << std::flush;
    (void)console_.ReadLine();
  }
  out << "\nPaste your Vultr API key:\n" << std::flush;
  auto secret = console_.readSecret ? console_.readSecret() : std::nullopt;
  // Only the first whitespace-separated word is kept: a paste of "  abc123 \n" gives "abc123", and
  // blank input fails below.
  auto words = common::Fields(secret.value_or(""));
  std::string key = words.empty() ? "" : words.front();
  if (key.empty()) {
    return common::Fail("no API key provided");
  }
  auto home = platform::HomeDir();
  if (!home) {
    return common::Wrapf(home.error(), "failed to get home directory: {}");
  }
  auto path = *home / ".vultr-cli.yaml";
  // Written owner-only and atomically, so a half-written file never replaces an existing one.
  if (auto st = platform::WriteFileAtomic(path, fmt::format("api-key: {}\n", key),
                                          platform::Access::kOwnerOnly);
      !st) {
    return common::Wrapf(st.error(), "failed to write config file: {}");
  }
  // If the tool rejects the key, the file just written is removed so a bad key is not left for
  // later runs. A failed removal is only logged.
  if (auto check = runner_->Run({"account", "info"}); !check.ok()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) {
      vultrLogf("Failed to remove invalid config {}: {}", platform::PathToUtf8(path), ec.message());
    }
    return common::Wrapf(*check.error, "API key validation failed: {}");
  }
  // A failed backup is only logged; the sign-in still succeeds.
  if (auto st = backupVultrAPIKey(key); st) {
    vultrLog("Vultr API key backed up to config dir");
  } else {
    vultrLogf("Failed to backup Vultr API key: {}", st.error().Message());
  }
  // The cached account answers would otherwise stay false for up to a minute after the sign-in.
  account_.Clear();
  out << "\n[✓] Vultr configured successfully!\n" << std::flush;
  return common::Ok();
}

// A list failure or an undecodable list falls through to registering the key. With duplicate
// names, the first match wins.
common::Status VultrProvider::EnsureSSHKey(const std::string& name, const std::string& publicKey) {
  if (auto guard = CheckArgValues({{"SSH key name", name}, {"public key", publicKey}}); !guard) {
    return std::unexpected(guard.error());
  }
  auto listed = runner_->Run({"ssh-key", "list", "--output", "json"});
  if (listed.ok()) {
    if (auto keys = ParseObjectListUnder(listed.output, "ssh_keys")) {
      for (const auto& key : *keys) {
        if (StringMember(key, "name") == name) {
          std::string id = StringMember(key, "id");
          {
            // Writers take the lock exclusively; SSHKeyID reads under a shared lock.
            std::unique_lock lock(cacheMu_);
            cache_.sshKeyID = id;
            cache_.sshKeyName = name;
          }
          vultrLogf("SSH key '{}' already registered (ID: {})", name, id);
          return common::Ok();
        }
      }
    }
  }
  vultrLogf("Registering SSH key '{}'", name);
  auto created =
      runner_->Run({"ssh-key", "create", "--name", name, "--key", publicKey, "--output", "json"});
  if (!created.ok()) {
    return common::Wrapf(*created.error, "failed to register SSH key: {}");
  }
  // If the create answer has no id, an empty id is cached, and CreateBox then leaves out
  // --ssh-keys.
  std::string id;
  if (auto answer = ParseJSON(created.output); answer) {
    if (const json* key = ObjectMember(*answer, "ssh_key")) {
      id = StringMember(*key, "id");
    }
  }
  {
    std::unique_lock lock(cacheMu_);
    cache_.sshKeyID = id;
    cache_.sshKeyName = name;
  }
  vultrLogf("SSH key '{}' registered successfully (ID: {})", name, id);
  return common::Ok();
}

std::string VultrProvider::SSHKeyID() const {
  std::shared_lock lock(cacheMu_);
  return cache_.sshKeyID;
}

// Follows meta.links.next from page to page. For example, 1200 instances come back as pages of
// 500, 500 and 200, and the third page has an empty next. parseFailed is set only when a page's
// items do not decode; a failed run leaves it false.
common::Result<std::vector<json>> VultrProvider::listAllPages(std::string_view noun,
                                                              std::string_view key,
                                                              bool* parseFailed) {
  // The tool asks for 100 items a page unless told otherwise; 500 is the most
  // the service gives. Each answer names the cursor of the next page.
  constexpr int kMaxPages = 100;
  std::vector<json> all;
  std::string cursor;
  *parseFailed = false;
  for (int page = 0; page < kMaxPages; ++page) {
    Args args = {std::string(noun), "list", "--per-page", std::string(kVultrPerPage)};
    if (!cursor.empty()) {
      // Glued to its flag, so no cursor text can read as an option.
      args.push_back("--cursor=" + cursor);
    }
    args.insert(args.end(), {"--output", "json"});
    auto listed = runner_->Run(args);
    if (!listed.ok()) {
      return std::unexpected(*listed.error);
    }
    auto items = ParseObjectListUnder(listed.output, key);
    if (!items) {
      *parseFailed = true;
      return std::unexpected(items.error());
    }
    all.insert(all.end(), std::make_move_iterator(items->begin()),
               std::make_move_iterator(items->end()));
    std::string next;
    if (auto doc = ParseJSON(listed.output); doc && doc->is_object()) {
      if (const json* meta = Member(*doc, "meta"); meta != nullptr && meta->is_object()) {
        if (const json* links = Member(*meta, "links"); links != nullptr && links->is_object()) {
          next = StringMember(*links, "next");
        }
      }
    }
    // A cursor that repeats the one just used also ends the loop, so a service that keeps
    // returning the same link cannot make it spin.
    if (next.empty() || next == cursor) {
      return all;
    }
    cursor = std::move(next);
  }
  // Reaching the page limit is not an error: the items gathered so far, at most 100 pages of them,
  // are returned.
  vultrLogf("{} list: stopped after {} pages", noun, kMaxPages);
  return all;
}

// Any listing failure gives an empty map. A plan id listed twice keeps the last cost.
std::map<std::string, double> VultrProvider::getPlanPrices() {
  std::map<std::string, double> prices;
  bool parseFailed = false;
  auto plans = listAllPages("plans", "plans", &parseFailed);
  if (!plans) {
    return prices;
  }
  for (const auto& plan : *plans) {
    prices[StringMember(plan, "id")] = floatFromAny(plan, "monthly_cost");
  }
  return prices;
}

// parseFailed chooses between two messages: one for an answer that did not decode and one for a
// run that failed.
common::Result<std::vector<models::Box>> VultrProvider::ListBoxes() {
  bool parseFailed = false;
  auto instances = listAllPages("instance", "instances", &parseFailed);
  if (!instances) {
    return parseFailed ? common::Wrapf(instances.error(), "failed to parse instances: {}")
                       : common::Wrapf(instances.error(), "failed to list instances: {}");
  }
  // Prices come from one plan listing per call. If that listing fails, the boxes keep their
  // default cost instead of failing the listing.
  auto prices = getPlanPrices();
  const auto now = clock_.Now();
  std::vector<models::Box> boxes;
  for (const auto& instance : *instances) {
    models::Box box;
    box.ID = StringMember(instance, "id");
    box.Name = StringMember(instance, "label");
    box.Cloud = "vultr";
    box.Region.ID = StringMember(instance, "region");
    // The instance record gives only the region id, so it also serves as the name.
    box.Region.Name = box.Region.ID;
    box.Region.Cloud = "vultr";
    MapStatus(StringMember(instance, "status"), StringMember(instance, "power_status"), box);
    box.CreatedAt =
        common::ParseRFC3339(StringMember(instance, "date_created")).value_or(models::TimePoint{});
    // Every box from one listing carries the same refresh time.
    box.LastUpdatedAt = now;
    box.PublicIP = StringMember(instance, "main_ip");
    if (const json* tags = ArrayMember(instance, "tags")) {
      for (const auto& tag : *tags) {
        if (tag.is_string() && tag.get<std::string>() == kTag) {
          // Only tagged boxes get "root" as their SSH user; others keep the default.
          box.SSHUser = "root";
        }
      }
    }
    box.VCPU = intFromAny(instance, "vcpu_count");
    // The tool reports RAM in megabytes: 2048 becomes 2.0.
    box.RAMGb = floatFromAny(instance, "ram") / 1024.0;
    box.VMSize = StringMember(instance, "plan");
    if (auto it = prices.find(box.VMSize); it != prices.end()) {
      box.CostPerMonth = it->second;
    }
    boxes.push_back(std::move(box));
  }
  return boxes;
}

common::Result<std::string> VultrProvider::createFirewallGroup(const std::string& name,
                                                               const std::vector<int>& ports) {
  auto created = runner_->Run({"firewall", "group", "create", "--description",
                               fmt::format("skerrymoor-{}-fw", name), "--output", "json"});
  if (!created.ok()) {
    return common::Fail(*created.error);
  }
  auto answer = ParseJSON(created.output);
  if (!answer) {
    return common::Fail(answer.error());
  }
  std::string id;
  if (const json* group = ObjectMember(*answer, "firewall_group")) {
    id = StringMember(*group, "id");
  }
  // The id goes into the rule commands, so it passes the same guard as other values first.
  if (auto guard = CheckArgValue("firewall group id", id); !guard) {
    return std::unexpected(guard.error());
  }
  // The network and its prefix length are separate options of vultr-cli.
  auto addRule = [&](int port) {
    (void)runner_->Run({"firewall", "rule", "create", "--id", id, "--protocol", "tcp", "--port",
                        std::to_string(port), "--subnet", "0.0.0.0", "--size", "0", "--ip-type",
                        "v4"});
  };
  addRule(22);
  for (int port : ports) {
    addRule(port);
  }
  return id;
}

common::Status VultrProvider::CreateBox(const std::string& name, const std::string&,
                                        const std::string& region, const std::string& plan,
                                        const std::string& os, const std::string& script,
                                        const std::vector<int>& ports) {
  if (auto guard =
          CheckArgValues({{"label", name}, {"region", region}, {"plan", plan}, {"image", os}});
      !guard) {
    return std::unexpected(guard.error());
  }
  // The key id cached by EnsureSSHKey; it is empty when that has not run, and then no key is
  // attached.
  const std::string sshKeyID = SSHKeyID();
  vultrLogf("CreateBox name={} region={} plan={} os={} sshKey={} hasScript={} ports=[{}]", name,
            region, plan, os, sshKeyID, !script.empty(), fmt::join(ports, " "));
  // The image name is turned into the OS id the create command takes; a failed lookup stops the
  // create before anything is made.
  auto osID = GetOSID(os);
  if (!osID) {
    return common::Wrapf(osID.error(), "failed to resolve OS image: {}");
  }
  vultrLogf("Resolved OS '{}' to ID '{}'", os, *osID);
  if (auto guard = CheckArgValues({{"image", *osID}, {"SSH key id", sshKeyID}}); !guard) {
    return std::unexpected(guard.error());
  }

  Args args = {"instance", "create", "--label", name,     "--region", region,     "--plan",
               plan,       "--os",   *osID,     "--tags", kTag,       "--output", "json"};
  if (!sshKeyID.empty()) {
    args.insert(args.end(), {"--ssh-keys", sshKeyID});
  }
  if (!script.empty()) {
    // vultr-cli takes the user data itself (it encodes it); the runner keeps
    // the text out of the log.
    args.insert(args.end(), {"--userdata", script});
  }
  // A firewall failure is only logged, and the instance is then created without a group.
  if (!ports.empty()) {
    auto group = createFirewallGroup(name, ports);
    if (!group) {
      vultrLogf("Warning: failed to create firewall: {}", group.error().Message());
    } else if (!group->empty()) {
      args.insert(args.end(), {"--firewall-group", *group});
    }
  }
  auto created = runner_->Run(args);
  if (!created.ok()) {
    return common::Wrapf(*created.error, "failed to create instance: {}");
  }
  // The answer is logged with its password and key members replaced.
  vultrLogf("CreateBox success: {}, response: {}", name, RedactSecretsForLog(created.output));
  return common::Ok();
}

common::Status VultrProvider::DeleteBox(const std::string& name, const std::string& id) {
  if (auto guard = CheckArgValues({{"instance id", id}}); !guard) {
    return std::unexpected(guard.error());
  }
  vultrLogf("DeleteBox id={} name={}", id, name);
  // The name appears only in the log; the tool acts on the id alone.
  return FromRun(runner_->Run({"instance", "delete", id}));
}

common::Status VultrProvider::PowerOn(const std::string&, const std::string& id) {
  if (auto guard = CheckArgValues({{"instance id", id}}); !guard) {
    return std::unexpected(guard.error());
  }
  vultrLogf("PowerOn id={}", id);
  // Starts the instance by id.
  return FromRun(runner_->Run({"instance", "start", id}));
}

common::Status VultrProvider::PowerOff(const std::string&, const std::string& id) {
  if (auto guard = CheckArgValues({{"instance id", id}}); !guard) {
    return std::unexpected(guard.error());
  }
  vultrLogf("PowerOff id={}", id);
  // Stops the instance by id; the name is not used.
  return FromRun(runner_->Run({"instance", "stop", id}));
}

}  // namespace skerrymoor::cloud
