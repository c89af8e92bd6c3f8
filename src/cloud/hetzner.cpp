/*
 * Drives Hetzner Cloud through the hcloud command-line tool. Each operation builds an argument
 * list, runs it through the injected HetznerCommandRunner and decodes the JSON the tool prints
 * into models::Box values or a plain status. The provider keeps the registered SSH key name in
 * cache_, next to the region, offer and image lists, all under a shared mutex, and keeps
 * IsAvailable's answer in available_. CreateBox reads the key name that EnsureSSHKey stored,
 * validates and resolves the image, opens a firewall when ports are requested and then creates the
 * labelled server. Authenticate is the console sign-in that builds an hcloud context from a pasted
 * token.
 */
#include "cloud/hetzner.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <mutex>

#include "cloud/arg_guard.h"
#include "cloud/decode.h"
#include "cloud/first_boot.h"
#include "cloud/provider_log.h"
#include "cloud/real_runners.h"
#include "common/strings.h"
#include "common/time.h"
#include "db/db.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace skerrymoor::cloud {

namespace {

using nlohmann::json;
using Args = std::vector<std::string>;

// ListBoxes compares the ManagedBy label against this value, while CreateBox writes the same text
// as a literal, so the two must change together.
constexpr const char* kManagedBy = "SKERRYMOOR";

// Maps hcloud status strings onto State and PowerState. Only "running" is powered on, and any
// status not listed becomes "unknown" with power "off".
void MapStatus(const std::string& status, models::Box& box) {
  if (status == "running") {
    box.State = "running";
    box.PowerState = "on";
  } else if (status == "off") {
    box.State = "stopped";
    box.PowerState = "off";
  } else if (status == "initializing") {
    box.State = "creating";
    box.PowerState = "off";
  } else if (status == "deleting") {
    box.State = "deleting";
    box.PowerState = "off";
  } else {
    box.State = "unknown";
    box.PowerState = "off";
  }
}

// Older hcloud prints the server's place under datacenter.location, newer
// releases only as a top-level location.
const json* ServerLocation(const json& server) {
  if (const json* dc = ObjectMember(server, "datacenter")) {
    if (const json* loc = ObjectMember(*dc, "location")) {
      return loc;
    }
  }
  // Returns null when neither form is present. ListBoxes then leaves the box's region ID and name
  // empty.
  return ObjectMember(server, "location");
}

}  // namespace

// Each missing dependency gets the real implementation. clock_ is a reference, so an injected
// clock must outlive the provider. available_ is built from clock_ and depends on clock_ being
// declared before it.
HetznerProvider::HetznerProvider(db::DB* db, HetznerDeps deps)
    : db_(db),
      runner_(deps.runner ? std::move(deps.runner) : std::make_shared<RealHetznerCommandRunner>()),
      clock_(deps.clock ? *deps.clock : SteadyClock()),
      toolInstalled_(std::move(deps.toolInstalled)),
      console_(deps.console ? std::move(*deps.console) : ConsoleIO::Real()) {
  // The default probe only checks that an executable named hcloud is on the search path.
  if (!toolInstalled_) {
    toolInstalled_ = [] { return platform::FindExecutable("hcloud").has_value(); };
  }
}

std::unique_ptr<HetznerProvider> NewHetznerProvider(db::DB* db) {
  return std::make_unique<HetznerProvider>(db, HetznerDeps{});
}

bool HetznerProvider::IsInstalled() const { return toolInstalled_(); }

// The tool counts as available when it is installed and "context active" succeeds with non-blank
// output. The lambda that works this out is handed to available_.Get.
bool HetznerProvider::IsAvailable() {
  return available_.Get([this] {
    if (!IsInstalled()) {
      return false;
    }
    auto result = runner_->Run({"context", "active"});
    return result.ok() && !common::TrimSpace(result.output).empty();
  });
}

// Unlike IsAvailable, this runs the tool on every call. A runner failure is wrapped as "no active
// context: ...".
common::Result<std::string> HetznerProvider::GetActiveContext() {
  auto result = runner_->Run({"context", "active"});
  if (!result.ok()) {
    return common::Wrapf(*result.error, "no active context: {}");
  }
  return std::string(common::TrimSpace(result.output));
}

common::Status HetznerProvider::Authenticate() {
  std::ostream& out = *console_.out;
  out << "\n[*] Hetzner Cloud authentication required\n"
      << "[*] You need an API token from the Hetzner Cloud Console\n"
      << "\nWould you like to open the Hetzner Console to create a token? (y/n)\n"
      << std::flush;
  // Any answer other than y or Y skips the browser step and goes straight to naming the context.
  std::string answer = console_.ReadWord();
  if (answer == "y" || answer == "Y") {
    out << fmt::format("\n[*] Opening {} in your browser...\n\n", kHetznerConsoleURL)
        << "[*] Navigate to your project → Security → API Tokens → Generate API Token\n"
        << "[*] Give it a name (e.g., 'skerrymoor') and select 'Read & Write' permissions\n"
        << std::flush;
    if (console_.openBrowser) {
      console_.openBrowser(kHetznerConsoleURL);
    }
    out << "\nPress Enter when you have your API token ready...\n" << std::flush;
    (void)console_.ReadLine();
  }
  out << "\nEnter a name for this context (e.g., 'myproject') [default]:\n" << std::flush;
  std::string contextName = console_.ReadWord();
  if (contextName.empty()) {
    contextName = "default";
  }
  out << "\nPaste your Hetzner API token:\n" << std::flush;
  // Without a readSecret hook the token is empty and sign-in fails with "no token provided". Only
  // the first whitespace-separated word of the paste is used, so stray spaces or a newline are
  // never part of the token.
  std::optional<std::string> secret = console_.readSecret ? console_.readSecret() : std::nullopt;
  auto words = common::Fields(secret.value_or(""));
  std::string token = words.empty() ? "" : words.front();
  if (token.empty()) {
    return common::Fail("no token provided");
  }
  if (auto st = createContext(contextName, token); !st) {
    return st;
  }
  // Cleared so IsAvailable does not keep reporting the answer it had before this context existed.
  available_.Clear();
  out << "\n[✓] Hetzner Cloud configured successfully!\n" << std::flush;
  return common::Ok();
}

// The token goes to the tool only through the child's own environment; a tool
// too old for --token-from-env asks for it itself on the console.
common::Status HetznerProvider::createContext(const std::string& contextName,
                                              const std::string& token) {
  platform::ProcessOptions withEnv;
  withEnv.argv = {"hcloud", "context", "create", "--token-from-env", contextName};
  withEnv.streams = platform::Streams::kCombined;
  // HCLOUD_TOKEN is set only in this child's environment, and kHcloudDebugVariable is listed with
  // no value.
  withEnv.env = {{"HCLOUD_TOKEN", token}, {std::string(kHcloudDebugVariable), std::nullopt}};
  auto run = console_.runProcess(withEnv);
  if (!run) {
    return common::Wrapf(run.error(), "failed to create context: {}");
  }
  // Whatever the tool printed is shown, without the token should it echo it.
  std::string output = common::ReplaceAll(run->out, token, "****");
  if (run->exitCode == 0) {
    *console_.out << common::SanitizeForTerminal(output, /*keepNewlines=*/true) << std::flush;
    return common::Ok();
  }
  // A name clash is recognised by either wording from the tool and reported as a
  // choose-another-name error instead of the raw output.
  if (output.find("name already used") != std::string::npos ||
      output.find("already exists") != std::string::npos) {
    return common::Fail(
        "failed to create context: a context named '{}' already exists; choose another name",
        contextName);
  }
  // Only an "unknown flag" complaint means --token-from-env is unsupported. Any other failure is
  // returned together with the redacted output.
  if (output.find("unknown flag") == std::string::npos) {
    return common::Fail("failed to create context: {}: {}", platform::ExitError(*run).Message(),
                        common::TrimSpace(output));
  }
  // The fallback runs on the console so the tool can prompt for the token itself. The token from
  // the first paste is not passed on, which is why the user is asked to paste it again.
  platform::ProcessOptions interactive;
  interactive.argv = {"hcloud", "context", "create", contextName};
  interactive.streams = platform::Streams::kConsole;
  interactive.env = {{std::string(kHcloudDebugVariable), std::nullopt}};
  *console_.out << "[*] This hcloud version asks for the token itself; paste it again below.\n"
                << std::flush;
  auto prompted = console_.runProcess(interactive);
  if (!prompted) {
    return common::Wrapf(prompted.error(), "failed to create context: {}");
  }
  if (prompted->exitCode != 0) {
    return common::Wrapf(platform::ExitError(*prompted), "failed to create context: {}");
  }
  return common::Ok();
}

// Keys are matched by name only, so an existing key with this name but a different public key is
// accepted as it is. A failed or unparsable listing is not an error: it falls through to creating
// the key, and the tool's answer decides.
common::Status HetznerProvider::EnsureSSHKey(const std::string& name,
                                             const std::string& publicKey) {
  if (auto guard = CheckArgValues({{"SSH key name", name}, {"public key", publicKey}}); !guard) {
    return std::unexpected(guard.error());
  }
  auto listed = runner_->Run({"ssh-key", "list", "-o", "json"});
  if (listed.ok()) {
    if (auto keys = ParseObjectList(listed.output, false)) {
      for (const auto& key : *keys) {
        if (StringMember(key, "name") == name) {
          {
            // Written under the exclusive lock because SSHKeyName, and CreateBox through it, read
            // the name from other threads.
            std::unique_lock lock(cacheMu_);
            cache_.sshKeyName = name;
          }
          hcloudLogf("SSH key '{}' already registered", name);
          return common::Ok();
        }
      }
    }
  }
  hcloudLogf("Registering SSH key '{}'", name);
  auto created = runner_->Run({"ssh-key", "create", "--name", name, "--public-key", publicKey});
  if (!created.ok()) {
    return common::Wrapf(*created.error, "failed to register SSH key: {}");
  }
  {
    std::unique_lock lock(cacheMu_);
    cache_.sshKeyName = name;
  }
  hcloudLogf("SSH key '{}' registered successfully", name);
  return common::Ok();
}

// Empty until EnsureSSHKey succeeds. A copy is returned so the shared lock is released before the
// caller uses the name.
std::string HetznerProvider::SSHKeyName() const {
  std::shared_lock lock(cacheMu_);
  return cache_.sshKeyName;
}

// Failures give an empty or partial map, never an error, so ListBoxes just leaves CostPerMonth
// unset. Example: a first entry with price_monthly.gross "4.5099" stores 4.5099, while "n/a"
// leaves that type out.
std::map<std::string, double> HetznerProvider::getServerTypePrices() {
  std::map<std::string, double> prices;
  auto listed = runner_->Run({"server-type", "list", "-o", "json"});
  if (!listed.ok()) {
    return prices;
  }
  auto types = ParseObjectList(listed.output, false);
  if (!types) {
    return prices;
  }
  for (const auto& type : *types) {
    const json* entries = ArrayMember(type, "prices");
    if (entries == nullptr || entries->empty()) {
      continue;
    }
    const json* monthly = ObjectMember((*entries)[0], "price_monthly");
    if (monthly == nullptr) {
      continue;
    }
    const json* gross = Member(*monthly, "gross");
    if (gross == nullptr || !(gross->is_string() || gross->is_number())) {
      continue;
    }
    if (gross->is_string()) {
      double value = 0;
      const auto& text = gross->get_ref<const std::string&>();
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || ptr != text.data() + text.size()) {
        continue;  // not a number: left out
      }
      prices[StringMember(type, "name")] = value;
    } else {
      prices[StringMember(type, "name")] = gross->get<double>();
    }
  }
  return prices;
}

// A failed server listing is an error, but a failed price listing only leaves costs unset. Every
// box gets the same LastUpdatedAt, read once before the loop.
common::Result<std::vector<models::Box>> HetznerProvider::ListBoxes() {
  auto listed = runner_->Run({"server", "list", "-o", "json"});
  if (!listed.ok()) {
    return common::Wrapf(*listed.error, "failed to list servers: {}");
  }
  auto servers = ParseObjectList(listed.output, false);
  if (!servers) {
    return common::Wrapf(servers.error(), "failed to parse servers: {}");
  }
  auto prices = getServerTypePrices();
  const auto now = clock_.Now();
  std::vector<models::Box> boxes;
  boxes.reserve(servers->size());
  for (const auto& server : *servers) {
    models::Box box;
    box.ID = std::to_string(intFromAny(server, "id"));
    box.Name = StringMember(server, "name");
    box.Cloud = "hetzner";
    box.Region.Cloud = "hetzner";
    if (const json* loc = ServerLocation(server)) {
      box.Region.ID = StringMember(*loc, "name");
      box.Region.Name = StringMember(*loc, "city");
    }
    MapStatus(StringMember(server, "status"), box);
    // A missing or unparsable created time gives a default-constructed TimePoint instead of
    // failing the whole listing.
    box.CreatedAt =
        common::ParseRFC3339(StringMember(server, "created")).value_or(models::TimePoint{});
    box.LastUpdatedAt = now;
    if (const json* net = ObjectMember(server, "public_net")) {
      if (const json* v4 = ObjectMember(*net, "ipv4")) {
        box.PublicIP = StringMember(*v4, "ip");
      }
    }
    if (const json* type = ObjectMember(server, "server_type")) {
      box.VCPU = intFromAny(*type, "cores");
      box.RAMGb = floatFromAny(*type, "memory");
      box.VMSize = StringMember(*type, "name");
      if (auto it = prices.find(box.VMSize); it != prices.end()) {
        box.CostPerMonth = it->second;
      }
    }
    // Only servers labelled ManagedBy=SKERRYMOOR get an SSH user: "root", unless the store records
    // another user for their image. Other servers keep Box's default SSHUser.
    const json* labels = ObjectMember(server, "labels");
    if (labels != nullptr && StringMember(*labels, "ManagedBy") == kManagedBy) {
      std::string imageName;
      if (const json* image = ObjectMember(server, "image")) {
        imageName = StringMember(*image, "name");
      }
      box.SSHUser = "root";
      if (!imageName.empty() && db_ != nullptr) {
        // A lookup error or an empty stored user leaves "root" in place.
        if (auto user = db_->GetImageSSHUser("hetzner", imageName); user && !user->empty()) {
          box.SSHUser = *user;
        }
      }
    }
    boxes.push_back(std::move(box));
  }
  return boxes;
}

common::Status HetznerProvider::CreateBox(const std::string& name, const std::string&,
                                          const std::string& location, const std::string& size,
                                          const std::string& image, const std::string& script,
                                          const std::vector<int>& ports) {
  if (auto guard = CheckArgValues(
          {{"server name", name}, {"location", location}, {"server type", size}, {"image", image}});
      !guard) {
    return std::unexpected(guard.error());
  }
  const std::string sshKeyName = SSHKeyName();
  hcloudLogf("CreateBox name={} location={} type={} image={} sshKey={} hasScript={} ports=[{}]",
             name, location, size, image, sshKeyName, !script.empty(), fmt::join(ports, " "));
  if (auto st = ValidateImage(image, location); !st) {
    hcloudLogf("Image validation failed: {}", st.error().Message());
    return common::Wrapf(st.error(), "image validation failed: {}");
  }

  // The image is resolved before anything is created: an Arm size with a tool
  // that cannot tell the Arm image apart stops here.
  const bool arm = common::ToLower(size).rfind("cax", 0) == 0;
  std::string imageArg = image;
  // A size starting with "cax" in any case, such as "CAX21", counts as Arm. A positive ID replaces
  // the name in --image. Other lookup failures, or an ID of 0, keep the name and let the tool
  // resolve it.
  if (auto id = getImageID(image, arm); id && *id > 0) {
    hcloudLogf("Using image ID {} for {} (ARM={})", *id, image, arm);
    imageArg = std::to_string(*id);
  } else if (!id && (id.error().Message() == kHetznerArmNeedsNewerTool ||
                     id.error().Is(kHetznerNoBuildForArch))) {
    hcloudLogf("Image {} for {}: {}", image, size, id.error().Message());
    return common::Fail(id.error());
  }

  std::string firewall;
  // Firewall trouble is logged, not fatal. A failed create means the server is made without
  // --firewall, and failed rules only produce warnings.
  if (!ports.empty()) {
    std::string fwName = fmt::format("skerrymoor-{}-fw", name);
    hcloudLogf("Creating firewall {} for ports [{}]", fwName, fmt::join(ports, " "));
    auto created = runner_->Run({"firewall", "create", "--name", fwName});
    if (!created.ok()) {
      hcloudLogf("Warning: failed to create firewall: {}", created.error->Message());
    } else {
      firewall = fwName;
      // Each rule opens one TCP port inbound from every IPv4 and IPv6 address. Port 22 is added
      // first whenever a firewall is made, and its result is discarded.
      auto addRule = [&](int port) {
        return runner_->Run({"firewall", "add-rule", fwName, "--direction", "in", "--protocol",
                             "tcp", "--port", std::to_string(port), "--source-ips", "0.0.0.0/0",
                             "--source-ips", "::/0"});
      };
      (void)addRule(22);
      for (int port : ports) {
        if (auto rule = addRule(port); !rule.ok()) {
          hcloudLogf("Warning: failed to add port {} rule: {}", port, rule.error->Message());
        }
      }
    }
  }

  // Location, SSH key and firewall are appended only when set. The label literal must equal
  // kManagedBy for ListBoxes to recognise the server.
  Args args = {"server", "create", "--name", name, "--type", size, "--image", imageArg};
  if (!location.empty()) {
    args.insert(args.end(), {"--location", location});
  }
  if (!sshKeyName.empty()) {
    args.insert(args.end(), {"--ssh-key", sshKeyName});
  }
  if (!firewall.empty()) {
    args.insert(args.end(), {"--firewall", firewall});
  }
  args.insert(args.end(), {"--label", "ManagedBy=SKERRYMOOR"});

  auto scriptFile = FirstBootScript::Write(script);  // removed on every return path
  if (!scriptFile) {
    return std::unexpected(scriptFile.error());
  }
  // The user-data flag is added only when the returned holder tests true.
  if (*scriptFile) {
    args.insert(args.end(), {"--user-data-from-file", scriptFile->Path()});
  }

  auto created = runner_->Run(args);
  if (!created.ok()) {
    return common::Wrapf(*created.error, "failed to create server: {}");
  }
  hcloudLogf("CreateBox success: {}", name);
  return common::Ok();
}

// The tool addresses servers by name, so the name alone selects which server is deleted. A runner
// failure is returned through Fail.
common::Status HetznerProvider::DeleteBox(const std::string& name, const std::string&) {
  if (auto guard = CheckArgValues({{"server name", name}}); !guard) {
    return std::unexpected(guard.error());
  }
  hcloudLogf("DeleteBox name={}", name);
  auto r = runner_->Run({"server", "delete", name});
  return r.ok() ? common::Ok() : common::Status(common::Fail(*r.error));
}

// Powers on by server name after the same argument check that DeleteBox uses.
common::Status HetznerProvider::PowerOn(const std::string& name, const std::string&) {
  if (auto guard = CheckArgValues({{"server name", name}}); !guard) {
    return std::unexpected(guard.error());
  }
  hcloudLogf("PowerOn name={}", name);
  auto r = runner_->Run({"server", "poweron", name});
  return r.ok() ? common::Ok() : common::Status(common::Fail(*r.error));
}

// Powers off by server name. The runner's error, if any, becomes the returned status.
common::Status HetznerProvider::PowerOff(const std::string& name, const std::string&) {
  if (auto guard = CheckArgValues({{"server name", name}}); !guard) {
    return std::unexpected(guard.error());
  }
  hcloudLogf("PowerOff name={}", name);
  auto r = runner_->Run({"server", "poweroff", name});
  return r.ok() ? common::Ok() : common::Status(common::Fail(*r.error));
}

}  // namespace skerrymoor::cloud
