// AzureProvider: account and boxes.
#include "cloud/azure.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <mutex>
#include <ostream>
#include <set>

#include "cloud/arg_guard.h"
#include "cloud/decode.h"
#include "cloud/first_boot.h"
#include "cloud/provider_log.h"
#include "cloud/real_runners.h"
#include "common/strings.h"
#include "db/db.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace skerrymoor::cloud {

namespace {

using common::Fail;

// Arguments taken from outside (names, groups, regions, sizes) are passed as
// option values: the shared guard keeps them from reading as options.
common::Status CheckArg(std::string_view what, const std::string& value) {
  return CheckArgValue(what, value);
}

// Wraps a run error as "<context>: <error>", keeping the cause reachable.
std::unexpected<common::Error> WrapRun(std::string_view context, const common::Error& e) {
  // Returns std::unexpected rather than a Status, so the same helper serves both the Status
  // functions and GetCurrentSubscription, which returns a Result.
  return std::unexpected(common::Error::WithContext(context, e));
}

// The subscription of a resource ID ("/subscriptions/<id>/..."); "" without one.
std::string subscriptionOfID(std::string_view id) {
  constexpr std::string_view kPrefix = "/subscriptions/";
  // Only the prefix test ignores case; the ID is sliced with its own case, so
  // "/Subscriptions/AbC/resourceGroups/rg" yields "AbC".
  if (!common::ToLower(id).starts_with(kPrefix)) {
    return {};
  }
  id.remove_prefix(kPrefix.size());
  // With no slash after the ID, find gives npos and substr keeps the rest: "/subscriptions/abc"
  // yields "abc".
  return std::string(id.substr(0, id.find('/')));
}

// The box a resource group was created for: its kAzureBoxTag tag in the
// answer of `az group show`; "" for anyone else's group.
std::string groupOwner(std::string_view answer) {
  // An unreadable answer, a non-object or a group without tags all give "", so such a group never
  // matches a non-empty box name and is treated as someone else's.
  auto parsed = ParseJSON(answer);
  if (!parsed || !parsed->is_object()) {
    return {};
  }
  const auto* tags = ObjectMember(*parsed, "tags");
  return tags ? StringMember(*tags, std::string(kAzureBoxTag)) : std::string();
}

// The test is case-sensitive, unlike IsAzureArmSize and IsAzureWindowsImage: "(ARM)" must be
// upper-case and "arm64" lower-case.
bool IsArmImage(const std::string& image) {
  return image.find("(ARM)") != std::string::npos || image.find("arm64") != std::string::npos;
}

}  // namespace

// Example "Standard_D4ps_v5": lower-cased and stripped to "d4ps_v5"; the family "d" ends at i=1,
// the digit run "4" ends at i=2, and the feature letters "ps" contain 'p', so true.
// "Standard_D4s_v5" stops at '_' after "s" and gives false.
bool IsAzureArmSize(std::string_view size) {
  // Standard_<family letters><vCPUs>[-<constrained vCPUs>]<feature letters>[_v<n>]
  std::string lower = common::ToLower(size);
  std::string_view rest = lower;
  if (rest.starts_with("standard_")) {
    rest.remove_prefix(9);
  } else if (rest.starts_with("basic_")) {
    rest.remove_prefix(6);
  }
  std::size_t i = 0;
  while (i < rest.size() && rest[i] >= 'a' && rest[i] <= 'z') {
    ++i;
  }
  // A size needs at least one family letter followed by a digit: "Standard_A" or "Standard_4"
  // gives false.
  if (i == 0 || i == rest.size() || rest[i] < '0' || rest[i] > '9') {
    return false;
  }
  while (i < rest.size() && ((rest[i] >= '0' && rest[i] <= '9') || rest[i] == '-')) {
    ++i;
  }
  // Only the feature letters right after the vCPU digits are searched, so a 'p' among the family
  // letters does not make a size ARM.
  for (; i < rest.size() && rest[i] >= 'a' && rest[i] <= 'z'; ++i) {
    if (rest[i] == 'p') {
      return true;
    }
  }
  return false;
}

// Case-insensitive: an image starting with "win" or containing "windows" anywhere counts, so
// "MicrosoftWindowsServer:..." is Windows.
bool IsAzureWindowsImage(std::string_view image) {
  std::string lower = common::ToLower(image);
  return lower.starts_with("win") || lower.find("windows") != std::string::npos;
}

common::Status CheckAzureAdminPassword(std::string_view password) {
  static constexpr std::string_view kRefused[] = {
      "abc@123",  "iloveyou!",  "P@$$w0rd",  "P@ssw0rd",  "P@ssword123",
      "Pa$$word", "pass@word1", "Password!", "Password1", "Password22"};
  // The length counts bytes, not characters, so a multi-byte character counts as several.
  if (password.size() < 12 || password.size() > 123) {
    return Fail("the administrator password must be 12 to 123 characters long");
  }
  bool lower = false, upper = false, digit = false, other = false;
  // Only ASCII letters and digits have their own class; every other byte, including non-ASCII
  // ones, counts as "another character".
  for (char c : password) {
    if (c >= 'a' && c <= 'z') {
      lower = true;
    } else if (c >= 'A' && c <= 'Z') {
      upper = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      other = true;
    }
  }
  if (int(lower) + int(upper) + int(digit) + int(other) < 3) {
    return Fail(
        "the administrator password needs three of: a lower-case letter, an upper-case letter, a "
        "digit, another character");
  }
  // The comparison is exact and case-sensitive.
  for (std::string_view refused : kRefused) {
    if (password == refused) {
      return Fail("Azure refuses this administrator password");
    }
  }
  return common::Ok();
}

// Each dependency left empty gets a default here: a RealCommandRunner, a new HTTP client, the real
// console and kAzurePricesBaseURL; locate_ is kept as given.
AzureProvider::AzureProvider(db::DB* store, AzureDeps deps)
    : db(store),
      runner(std::move(deps.runner)),
      http_(std::move(deps.http)),
      locate_(std::move(deps.locate)),
      console_(deps.console ? std::move(*deps.console) : ConsoleIO::Real()),
      pricesBaseURL_(std::move(deps.pricesBaseURL)) {
  if (!runner) {
    runner = std::make_shared<RealCommandRunner>();
  }
  if (!http_) {
    http_ = platform::NewHttpClient();
  }
  if (pricesBaseURL_.empty()) {
    pricesBaseURL_ = kAzurePricesBaseURL;
  }
}

// Passes empty AzureDeps, so every dependency takes the constructor's default.
std::unique_ptr<AzureProvider> NewAzureProvider(db::DB* store) {
  return std::make_unique<AzureProvider>(store, AzureDeps{});
}

// Only checks that an "az" executable can be found; it neither runs it nor checks a login.
bool AzureProvider::IsInstalled() const { return platform::FindExecutable("az").has_value(); }

bool AzureProvider::IsAuthenticated() {
  // The output is ignored: any failure of the run counts as not logged in.
  return run({"account", "show", "--query", "id", "-o", "tsv"}).ok();
}

// Runs through the console rather than the runner, so the device code and any prompts reach the
// user directly. Failing to start, a non-zero exit, a timeout and a cancellation all fail with the
// context "azure login failed".
common::Status AzureProvider::Authenticate() {
  std::ostream& out = *console_.out;
  out << "\n[*] Launching Azure CLI login (device code flow)...\n"
      << "[*] Follow the instructions below to authenticate.\n"
      << std::flush;
  // The user talks to the tool directly: its streams are the console's.
  platform::ProcessOptions login;
  login.argv = {"az", "login", "--use-device-code"};
  login.streams = platform::Streams::kConsole;
  auto run = console_.runProcess(login);
  if (!run) {
    return WrapRun("azure login failed", run.error());
  }
  if (run->exitCode != 0 || run->timedOut || run->cancelled) {
    return WrapRun("azure login failed", platform::ExitError(*run));
  }
  out << "[+] Login successful!\n" << std::flush;
  return common::Ok();
}

common::Result<AzureSubscription> AzureProvider::GetCurrentSubscription() {
  // Fields are read one by one from the JSON object; an answer that parses but is not an object
  // fails with the name of its type.
  auto r = run({"account", "show", "-o", "json"});
  if (!r.ok()) {
    return WrapRun("failed to get current subscription", *r.error);
  }
  auto parsed = ParseJSON(r.output);
  if (!parsed) {
    return WrapRun("failed to parse subscription", parsed.error());
  }
  if (!parsed->is_object()) {
    return Fail(common::Error::WithContext(
        "failed to parse subscription",
        common::Error(
            fmt::format("cannot unmarshal {} into a subscription", parsed->type_name()))));
  }
  AzureSubscription s;
  s.ID = StringMember(*parsed, "id");
  s.Name = StringMember(*parsed, "name");
  s.IsDefault = BoolMember(*parsed, "isDefault");
  s.State = StringMember(*parsed, "state");
  s.TenantID = StringMember(*parsed, "tenantId");
  return s;
}

common::Status AzureProvider::SetSubscription(const std::string& id) {
  // The ID is checked before it reaches az, so a value that reads as an option is refused without
  // running anything.
  if (auto st = CheckArg("subscription", id); !st) {
    return WrapRun("failed to set subscription", st.error());
  }
  auto r = run({"account", "set", "--subscription", id});
  if (!r.ok()) {
    return WrapRun("failed to set subscription", *r.error);
  }
  // The cache is written only after az accepted the selection, so a failed set keeps the previous
  // cached ID. The write takes the exclusive lock; readers take the shared one.
  std::unique_lock lock(cacheMu);
  subscriptionID = id;
  return common::Ok();
}

std::string AzureProvider::SubscriptionID() const {
  std::shared_lock lock(cacheMu);
  return subscriptionID;
}

std::vector<std::string> AzureProvider::inSubscription(std::vector<std::string> args,
                                                       const std::string& subscription) const {
  // An explicit subscription wins over the cached one. If both are empty, no flag is added and az
  // uses whatever it has selected.
  std::string id = subscription.empty() ? SubscriptionID() : subscription;
  if (!id.empty()) {
    args.insert(args.end(), {"--subscription", id});
  }
  return args;
}

void AzureProvider::SetSSHKey(const std::string& key) {
  // Read by CreateBox: a non-empty key goes to --ssh-key-values; an empty one makes az generate
  // keys.
  std::unique_lock lock(cacheMu);
  sshPublicKey = key;
}

common::Result<std::vector<models::Box>> AzureProvider::ListBoxes(const std::string& subscription) {
  azLogf("ListBoxes starting for sub: {}", subscription);
  // Switches az's selection (and the cache) only when the requested subscription differs from the
  // cached one; a failed switch ends the listing.
  if (subscription != SubscriptionID()) {
    if (auto st = SetSubscription(subscription); !st) {
      return Fail(st.error());
    }
  }
  // Named, so that a selection made meanwhile elsewhere changes nothing here.
  auto r = run(inSubscription({"vm", "list", "-d", "-o", "json"}, subscription));
  if (!r.ok()) {
    return WrapRun("failed to list VMs", *r.error);
  }
  // Recorded on every box; only when both the requested and the cached ID are empty does each box
  // take the subscription parsed from its own resource ID.
  const std::string listedFrom = subscription.empty() ? SubscriptionID() : subscription;
  auto list = ParseObjectList(r.output, /*trimToArray=*/true);
  if (!list) {
    return WrapRun("failed to parse VM list", list.error());
  }
  std::vector<models::Box> boxes;
  boxes.reserve(list->size());
  for (const auto& vm : *list) {
    models::Box b;
    b.ID = StringMember(vm, "id");
    b.Name = StringMember(vm, "name");
    b.ResourceGroup = StringMember(vm, "resourceGroup");
    b.SubscriptionID = listedFrom.empty() ? subscriptionOfID(b.ID) : listedFrom;
    b.Cloud = "azure";
    b.Region.ID = StringMember(vm, "location");
    b.Region.Name = b.Region.ID;
    b.Region.Cloud = "azure";
    // Surrounding whitespace is trimmed; a VM without a public address gets "".
    b.PublicIP = std::string(common::TrimSpace(StringMember(vm, "publicIps")));
    std::string power = StringMember(vm, "powerState");
    // Running maps to running/on, stopped or deallocated to stopped/off, and any other state (for
    // example "VM starting") to unknown/off.
    if (power == "VM running") {
      b.State = "running";
      b.PowerState = "on";
    } else if (power == "VM stopped" || power == "VM deallocated") {
      b.State = "stopped";
      b.PowerState = "off";
    } else {
      b.State = "unknown";
      b.PowerState = "off";
    }
    if (const auto* hw = ObjectMember(vm, "hardwareProfile")) {
      b.VMSize = StringMember(*hw, "vmSize");
    }
    // The listing names the size only: its chips, RAM and price come from
    // the cached offers (this region's first), else stay unknown.
    if (db != nullptr && !b.VMSize.empty()) {
      // Without a database or a size, or when no facts are cached, VCPU, RAM and cost keep their
      // defaults.
      if (auto facts = db->GetSizeFacts("azure", b.VMSize, b.Region.ID)) {
        b.VCPU = facts->VCPU;
        b.RAMGb = facts->RAMGb;
        b.CostPerMonth = facts->PricePerMonth;
      }
    }
    // Every box gets the same SSH user, the one CreateBox passes as --admin-username.
    b.SSHUser = kAzureSSHUser;
    boxes.push_back(std::move(b));
  }
  azLogf("ListBoxes found {} VMs", boxes.size());
  return boxes;
}

std::vector<int> AzurePortPriorities(const std::vector<int>& ports) {
  // A port p normally gets priority p+1000, e.g. ports {22, 80} get {1022, 1080} when both lie
  // within the allowed range. Ports outside 1..65535 get 0, which openPorts skips. A repeated port
  // gets the same priority each time.
  auto valid = [](int p) { return p >= kAzureMinPriority && p <= kAzureMaxPriority; };
  auto validPort = [](int p) { return p >= 1 && p <= 65535; };
  // Every port's own priority is reserved first, so a fallback never takes the
  // priority a later port of the list needs.
  std::set<int> used;
  for (int p : ports) {
    if (validPort(p) && valid(p + 1000)) {
      used.insert(p + 1000);
    }
  }
  std::vector<int> out;
  out.reserve(ports.size());
  // next only grows, so each port whose p+1000 falls outside the range takes the lowest priority
  // that is still free, and no two of them share one.
  int next = kAzureMinPriority;
  for (int p : ports) {
    if (!validPort(p)) {
      out.push_back(0);
    } else if (valid(p + 1000)) {
      out.push_back(p + 1000);
    } else {
      while (next <= kAzureMaxPriority && used.contains(next)) {
        ++next;
      }
      if (next > kAzureMaxPriority) {
        out.push_back(0);  // more ports than priorities: cannot happen with real lists
        continue;
      }
      used.insert(next);
      out.push_back(next);
    }
  }
  return out;
}

void AzureProvider::openPorts(const std::string& name, const std::string& resourceGroup,
                              const std::vector<int>& ports, const std::string& subscription) {
  azLogf("Opening firewall ports: [{}]", fmt::join(ports, " "));
  // The priorities line up with ports index by index, since AzurePortPriorities returns one entry
  // per port.
  std::vector<int> priorities = AzurePortPriorities(ports);
  for (size_t i = 0; i < ports.size(); ++i) {
    int p = ports[i];
    if (priorities[i] == 0) {
      azLogf("Warning: failed to open port {}: invalid port", p);
      continue;
    }
    auto r = run(
        inSubscription({"vm", "open-port", "--resource-group", resourceGroup, "--name", name,
                        "--port", std::to_string(p), "--priority", std::to_string(priorities[i])},
                       subscription));
    // A failed port is only logged and the next one is tried; nothing is returned, so a box whose
    // ports did not all open still counts as created.
    if (!r.ok()) {
      azLogf("Warning: failed to open port {}: {}", p, r.error->Message());
    }
  }
}

common::Status AzureProvider::CreateBox(const std::string& name, const std::string& resourceGroup,
                                        const std::string& region, const std::string& size,
                                        const std::string& image, const std::string& script,
                                        const std::vector<int>& ports,
                                        const std::string& adminPassword,
                                        const std::string& subscription) {
  azLogf(
      "CreateBox starting: name={}, rg={}, region={}, size={}, image={}, hasScript={}, "
      "ports=[{}]",
      name, resourceGroup, region, size, image, !script.empty(), fmt::join(ports, " "));

  // Every argument is checked before anything runs, so a refused value fails the call with no
  // resource made.
  for (auto [what, value] : {std::pair<std::string_view, const std::string*>{"name", &name},
                             {"resource group", &resourceGroup},
                             {"region", &region},
                             {"size", &size},
                             {"image", &image},
                             {"subscription", &subscription}}) {
    if (auto st = CheckArg(what, *value); !st) {
      return st;
    }
  }

  const bool windows = IsAzureWindowsImage(image);
  // Windows images need a password that passes the same length, class and refused-word checks as
  // Azure's; for other images any password is ignored.
  if (windows) {
    if (adminPassword.empty()) {
      return Fail("the Windows image {} needs an administrator password", image);
    }
    if (auto st = CheckAzureAdminPassword(adminPassword); !st) {
      return st;
    }
  }

  // The size counts as ARM by a 'p' feature letter and the image by "(ARM)" or "arm64"; either
  // mismatch fails before the image is validated or any group exists.
  bool armSize = IsAzureArmSize(size);
  bool armImage = IsArmImage(image);
  if (armSize && !armImage) {
    azLogf("Architecture mismatch: ARM VM {} with x86 image {}", size, image);
    return Fail("architecture mismatch: ARM VM size '{}' requires ARM image (got '{}')", size,
                image);
  }
  if (!armSize && armImage) {
    azLogf("Architecture mismatch: x86 VM {} with ARM image {}", size, image);
    return Fail("architecture mismatch: x86 VM size '{}' requires x86 image (got '{}')", size,
                image);
  }

  if (auto st = ValidateImage(image, region); !st) {
    azLogf("Image validation failed: {}", st.error().Message());
    return WrapRun("image validation failed", st.error());
  }

  auto exists = run(inSubscription({"group", "exists", "--name", resourceGroup}, subscription));
  // If `az group exists` fails, the group is treated as absent and a create is attempted.
  if (exists.ok() && common::TrimSpace(exists.output) == "true") {
    // Only a group made for this very box is used again (a create that
    // failed halfway); anyone else's group would be deleted with the box.
    auto shown =
        run(inSubscription({"group", "show", "--name", resourceGroup, "-o", "json"}, subscription));
    // Reuse requires the group's kAzureBoxTag to equal this box's name; an unreadable answer
    // counts as a foreign group.
    if (!shown.ok() || groupOwner(shown.output) != name) {
      azLogf("Resource group {} exists and is not this program's group for {}", resourceGroup,
             name);
      return Fail(
          "resource group {} already exists and was not created by this program for {}; choose "
          "another name",
          resourceGroup, name);
    }
  } else {
    azLogf("Creating resource group: {} in {}", resourceGroup, region);
    // --tags last: it takes every value up to the next option.
    std::vector<std::string> create = inSubscription(
        {"group", "create", "--name", resourceGroup, "--location", region, "-o", "json"},
        subscription);
    // Appended after inSubscription has added --subscription, so --tags is the last option.
    create.insert(create.end(), {"--tags", fmt::format("{}={}", kAzureBoxTag, name)});
    auto created = run(create);
    if (!created.ok()) {
      azLogf("Failed to create resource group: {}", created.error->Message());
      return WrapRun("failed to create resource group", *created.error);
    }
    azLog("Resource group created");
  }

  // The script file lives exactly as long as this call, whatever the outcome.
  auto scriptFile = FirstBootScript::Write(script);
  if (!scriptFile) {
    // A failed write ends the call before the VM is made; a group created above is left in place.
    return std::unexpected(scriptFile.error());
  }
  // The file is logged and passed as --custom-data only when Write produced one.
  if (*scriptFile) {
    azLogf("Wrote cloud-init script to {}", scriptFile->Path());
  }

  // The password reaches az as "@file" (az reads the value from it), so it is
  // never in the argument list other users can read; the file is owner-only
  // and removed when this call returns, whatever the outcome.
  std::optional<FirstBootScript> passwordFile;
  if (windows) {
    // Written only for Windows images, after the password has already passed
    // CheckAzureAdminPassword.
    auto written = FirstBootScript::Write(adminPassword);
    if (!written) {
      return std::unexpected(written.error());
    }
    passwordFile.emplace(std::move(*written));
  }

  std::vector<std::string> args = {"vm",
                                   "create",
                                   "--resource-group",
                                   resourceGroup,
                                   "--name",
                                   name,
                                   "--image",
                                   image,
                                   "--size",
                                   size,
                                   "--admin-username",
                                   std::string(kAzureSSHUser),
                                   "--public-ip-address-allocation",
                                   "static",
                                   "--output",
                                   "json"};
  std::string key;
  {
    // The key is copied under the shared lock and the lock released before the long-running
    // create, so SetSSHKey is never blocked for its duration.
    std::shared_lock lock(cacheMu);
    key = sshPublicKey;
  }
  // Windows uses password authentication; otherwise the stored key is used, or az generates keys
  // when none was set.
  if (windows) {
    args.insert(args.end(), {"--authentication-type", "password", "--admin-password",
                             "@" + passwordFile->Path()});
  } else if (!key.empty()) {
    args.insert(args.end(), {"--ssh-key-values", key});
  } else {
    args.emplace_back("--generate-ssh-keys");
  }
  if (*scriptFile) {
    args.insert(args.end(), {"--custom-data", scriptFile->Path()});
  }

  azLog("Starting az vm create...");
  // In the subscription the dashboard lists, whatever az has selected now.
  auto created = run(inSubscription(std::move(args), subscription));
  if (!created.ok()) {
    azLogf("az vm create FAILED: {}", created.error->Message());
    return WrapRun("failed to create VM", *created.error);
  }
  // An answer without JSON is only logged: the call still succeeds once az reports success.
  if (created.output.find('{') == std::string::npos) {
    azLog("Warning: No JSON output found in create result");
  }

  // Ports are opened after the VM exists; their failures are logged inside openPorts and never
  // fail the create.
  if (!ports.empty()) {
    openPorts(name, resourceGroup, ports, subscription);
  }
  azLogf("VM created successfully: {}", name);
  return common::Ok();
}

common::Status AzureProvider::ResizeBox(const std::string& name, const std::string& resourceGroup,
                                        const std::string& size, const std::string& subscription) {
  azLogf("ResizeBox starting: name={}, rg={}, size={}", name, resourceGroup, size);
  // All four values are checked under the label "argument", so an error does not say which one was
  // refused.
  for (const auto* v : {&name, &resourceGroup, &size, &subscription}) {
    if (auto st = CheckArg("argument", *v); !st) {
      return WrapRun("failed to resize VM", st.error());
    }
  }
  auto r = run(inSubscription(
      {"vm", "resize", "--resource-group", resourceGroup, "--name", name, "--size", size},
      subscription));
  if (!r.ok()) {
    azLogf("az vm resize FAILED: {}", r.error->Message());
    return WrapRun("failed to resize VM", *r.error);
  }
  azLogf("VM resized successfully: {}", name);
  return common::Ok();
}

common::Status AzureProvider::DeleteBox(const std::string& name, const std::string& resourceGroup,
                                        const std::string& subscription) {
  azLogf("DeleteBox starting: name={}, rg={}", name, resourceGroup);
  for (auto [what, value] : {std::pair<std::string_view, const std::string*>{"name", &name},
                             {"resource group", &resourceGroup},
                             {"subscription", &subscription}}) {
    if (auto st = CheckArg(what, *value); !st) {
      return WrapRun("failed to delete VM", st.error());
    }
  }
  // When the group is this box's alone, the whole group goes with --no-wait, so success means the
  // deletion has started, not finished. Otherwise only the VM and the resources made with it are
  // removed.
  if (ownGroup(name, resourceGroup, subscription)) {
    auto r = run(inSubscription({"group", "delete", "--name", resourceGroup, "--yes", "--no-wait"},
                                subscription));
    if (!r.ok()) {
      azLogf("az group delete FAILED: {}", r.error->Message());
      return WrapRun("failed to delete resource group", *r.error);
    }
    azLogf("Resource group deletion initiated: {}", resourceGroup);
    return common::Ok();
  }
  return deleteVM(name, resourceGroup, subscription);
}

bool AzureProvider::ownGroup(const std::string& name, const std::string& resourceGroup,
                             const std::string& subscription) {
  auto shown =
      run(inSubscription({"group", "show", "--name", resourceGroup, "-o", "json"}, subscription));
  // Any failure here returns false, which makes DeleteBox fall back to deleting the VM alone and
  // keeps the group.
  if (!shown.ok() || groupOwner(shown.output) != name) {
    return false;
  }
  // What `az vm create` makes for a box is named after it: anything else in
  // the group is someone's and keeps the group alive.
  auto listed = run(inSubscription(
      {"resource", "list", "--resource-group", resourceGroup, "-o", "json"}, subscription));
  if (!listed.ok()) {
    return false;
  }
  auto resources = ParseObjectList(listed.output, /*trimToArray=*/true);
  if (!resources) {
    return false;
  }
  // The match ignores case and needs only the name as a prefix: for box "web", resources named
  // "webNSG" or "webPublicIP" count as its own. An empty group counts as owned.
  const std::string prefix = common::ToLower(name);
  for (const auto& r : *resources) {
    if (!common::ToLower(StringMember(r, "name")).starts_with(prefix)) {
      azLogf("Resource group {} holds {} too: only the VM is deleted", resourceGroup,
             StringMember(r, "name"));
      return false;
    }
  }
  return true;
}

common::Status AzureProvider::deleteVM(const std::string& name, const std::string& resourceGroup,
                                       const std::string& subscription) {
  // The VM is read before deletion because the IDs of its network interfaces and OS disk are only
  // reachable through it.
  auto shown = run(inSubscription(
      {"vm", "show", "--resource-group", resourceGroup, "--name", name, "-o", "json"},
      subscription));
  if (!shown.ok()) {
    return WrapRun("failed to delete VM", *shown.error);
  }
  auto vm = ParseJSON(shown.output);
  if (!vm || !vm->is_object()) {
    return Fail("failed to delete VM: cannot read the VM {}", name);
  }
  // The resources made with the VM, in the order they can go: the network
  // interfaces hold the public addresses.
  std::vector<std::string> nics, addresses, disks;
  if (const auto* network = ObjectMember(*vm, "networkProfile")) {
    if (const auto* list = ArrayMember(*network, "networkInterfaces")) {
      for (const auto& nic : *list) {
        if (std::string id = StringMember(nic, "id"); !id.empty()) {
          nics.push_back(id);
        }
      }
    }
  }
  if (const auto* storage = ObjectMember(*vm, "storageProfile")) {
    if (const auto* os = ObjectMember(*storage, "osDisk")) {
      if (const auto* managed = ObjectMember(*os, "managedDisk")) {
        // Only the OS disk is collected; other disks attached to the VM are not deleted here.
        if (std::string id = StringMember(*managed, "id"); !id.empty()) {
          disks.push_back(id);
        }
      }
    }
  }
  for (const auto& nic : nics) {
    // No --subscription is added: the full resource ID carries its own. A NIC that cannot be read
    // is skipped, and its public addresses go uncollected.
    auto r = run({"resource", "show", "--ids", nic, "-o", "json"});
    if (!r.ok()) {
      continue;
    }
    auto parsed = ParseJSON(r.output);
    const auto* props =
        parsed && parsed->is_object() ? ObjectMember(*parsed, "properties") : nullptr;
    const auto* configs = props ? ArrayMember(*props, "ipConfigurations") : nullptr;
    if (configs == nullptr) {
      continue;
    }
    for (const auto& config : *configs) {
      const auto* cp = ObjectMember(config, "properties");
      const auto* ip = cp ? ObjectMember(*cp, "publicIPAddress") : nullptr;
      if (std::string id = ip ? StringMember(*ip, "id") : std::string(); !id.empty()) {
        addresses.push_back(id);
      }
    }
  }

  auto r = run(inSubscription(
      {"vm", "delete", "--resource-group", resourceGroup, "--name", name, "--yes"}, subscription));
  // If the VM delete fails, nothing collected is touched and the resources stay as they were.
  if (!r.ok()) {
    azLogf("az vm delete FAILED: {}", r.error->Message());
    return WrapRun("failed to delete VM", *r.error);
  }
  azLogf("VM deleted: {}", name);
  std::vector<std::string> left;
  // Deleted in the order NICs, public addresses, disks, since a NIC holds its address. Each
  // failure is logged and collected, and the remaining IDs are still tried.
  for (const auto* ids : {&nics, &addresses, &disks}) {
    for (const auto& id : *ids) {
      auto gone = run({"resource", "delete", "--ids", id});
      if (!gone.ok()) {
        azLogf("Failed to delete {}: {}", id, gone.error->Message());
        left.push_back(id);
      }
    }
  }
  if (!left.empty()) {
    // The VM is already gone at this point, so the error lists only the IDs that remain for manual
    // removal.
    return Fail("VM {} deleted, but failed to delete: {}", name, fmt::join(left, ", "));
  }
  return common::Ok();
}

common::Status AzureProvider::PowerOn(const std::string& name, const std::string& resourceGroup,
                                      const std::string& subscription) {
  azLogf("PowerOn starting: name={}, rg={}", name, resourceGroup);
  for (const auto* v : {&name, &resourceGroup, &subscription}) {
    if (auto st = CheckArg("argument", *v); !st) {
      return WrapRun("failed to start VM", st.error());
    }
  }
  // Waits for `az vm start` to finish; nothing is checked about the power state before the call.
  auto r = run(inSubscription({"vm", "start", "--resource-group", resourceGroup, "--name", name},
                              subscription));
  if (!r.ok()) {
    azLogf("az vm start FAILED: {}", r.error->Message());
    return WrapRun("failed to start VM", *r.error);
  }
  azLogf("VM started successfully: {}", name);
  return common::Ok();
}

common::Status AzureProvider::PowerOff(const std::string& name, const std::string& resourceGroup,
                                       const std::string& subscription) {
  azLogf("PowerOff starting: name={}, rg={}", name, resourceGroup);
  for (const auto* v : {&name, &resourceGroup, &subscription}) {
    if (auto st = CheckArg("argument", *v); !st) {
      return WrapRun("failed to stop VM", st.error());
    }
  }
  // Uses `az vm stop`, not deallocate; ListBoxes maps both "VM stopped" and "VM deallocated" to
  // stopped.
  auto r = run(inSubscription({"vm", "stop", "--resource-group", resourceGroup, "--name", name},
                              subscription));
  if (!r.ok()) {
    azLogf("az vm stop FAILED: {}", r.error->Message());
    return WrapRun("failed to stop VM", *r.error);
  }
  azLogf("VM stopped successfully: {}", name);
  return common::Ok();
}

}  // namespace skerrymoor::cloud
