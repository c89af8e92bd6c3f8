// GCPProvider: listing, creating, deleting, starting and stopping instances.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <mutex>
#include <optional>
#include <utility>

#include "cloud/arg_guard.h"
#include "cloud/decode.h"
#include "cloud/first_boot.h"
#include "cloud/gcp.h"
#include "common/strings.h"
#include "db/db.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace skerrymoor::cloud {
namespace {

// True for machine types whose name starts with one of the three ARM prefixes, e.g.
// "t2a-standard-1"; any shorter or other name, such as "e2-small", counts as x86 in CreateBox.
bool isArmType(std::string_view type) {
  return type.size() >= 4 &&
         (type.starts_with("t2a-") || type.starts_with("c4a-") || type.starts_with("n4a-"));
}

// An image counts as ARM when its family contains "-arm64" or "(ARM)" anywhere, e.g.
// "debian-12-arm64"; every other family counts as x86.
bool isArmImage(std::string_view family) {
  return family.find("-arm64") != std::string_view::npos ||
         family.find("(ARM)") != std::string_view::npos;
}

// A positional value must be there, and must not read as an option.
common::Status checkPositional(std::string_view what, std::string_view value) {
  // An empty value is turned down here, before CheckArgValue applies the option check.
  if (value.empty()) {
    return common::Fail("invalid {}: '{}'", what, value);
  }
  return CheckArgValue(what, value);
}

// gcloud reads --metadata as comma-separated KEY=VALUE pairs, so a comma in
// the key's comment would start a new metadata entry. The comment is only a
// label: drop it when it holds a comma. "" when the key cannot be passed.
std::string metadataKey(std::string_view key) {
  // Only the first line of the trimmed key is used, so a trailing newline or a second key in the
  // text never reaches gcloud.
  std::string_view line = common::TrimSpace(key);
  line = line.substr(0, line.find_first_of("\r\n"));
  if (line.find(',') == std::string_view::npos) {
    return std::string(line);
  }
  // For "type body a,b" the whitespace fields are "type", "body", "a,b", so "type body" is
  // returned; a comma-containing line with fewer than two fields, or a comma inside the first two,
  // yields "".
  auto fields = common::Fields(line);
  if (fields.size() < 2) {
    return {};
  }
  std::string bare = fields[0] + " " + fields[1];
  return bare.find(',') == std::string::npos ? bare : std::string();
}

}  // namespace

common::Result<std::vector<models::Box>> GCPProvider::ListBoxes(std::string_view project) {
  if (auto guard = CheckArgValue("project", project); !guard) {
    return std::unexpected(guard.error());
  }
  // A non-empty project becomes the adapter's project for this and later withProject calls; it is
  // written under cacheMu because any thread may call in, and an empty one keeps the current
  // project.
  if (!project.empty()) {
    std::unique_lock lock(cacheMu);
    projectID = std::string(project);
  }
  auto result = run(withProject({"compute", "instances", "list", "--format=json"}));
  if (!result.ok()) {
    return common::Fail(common::Error::WithContext("failed to list instances", *result.error));
  }
  // Each listed instance is a JSON object; on a parse failure the whole listing fails and no
  // partial list is returned.
  auto objects = ParseObjectList(result.output, true);
  if (!objects) {
    return common::Fail(common::Error::WithContext("failed to parse instances", objects.error()));
  }

  std::string user = loginUser();
  std::vector<models::Box> boxes;
  boxes.reserve(objects->size());
  for (const auto& obj : *objects) {
    models::Box box;
    box.ID = StringMember(obj, "id");
    box.Name = StringMember(obj, "name");
    // The zone comes as a resource address, e.g. ".../zones/us-central1-b" gives "us-central1-b",
    // and zoneToRegion then gives "us-central1".
    box.ResourceGroup = lastPathPart(StringMember(obj, "zone"));
    box.Cloud = "gcp";
    std::string region = zoneToRegion(box.ResourceGroup);
    box.Region = placedRegion(region, region);
    auto [state, power] = gcpStatus(StringMember(obj, "status"));
    box.State = state;
    box.PowerState = power;
    // The public IP is the natIP of the first access config on the first network interface;
    // without either, PublicIP stays empty.
    if (const auto* nics = ArrayMember(obj, "networkInterfaces"); nics && !nics->empty()) {
      if (const auto* access = ArrayMember(nics->front(), "accessConfigs");
          access && !access->empty()) {
        box.PublicIP = StringMember(access->front(), "natIP");
      }
    }
    box.SSHUser = user;
    box.VMSize = lastPathPart(StringMember(obj, "machineType"));
    // The listing names the machine type only: its chips, RAM and price come
    // from the cached offers (this region's first), else stay unknown.
    if (db != nullptr && !box.VMSize.empty()) {
      if (auto facts = db->GetSizeFacts("gcp", box.VMSize, box.Region.ID)) {
        box.VCPU = facts->VCPU;
        box.RAMGb = facts->RAMGb;
        box.CostPerMonth = facts->PricePerMonth;
      }
    }
    boxes.push_back(std::move(box));
  }
  return boxes;
}

common::Status GCPProvider::CreateBox(std::string_view name, std::string_view /*resourceGroup*/,
                                      std::string_view region, std::string_view size,
                                      std::string_view image, std::string_view script,
                                      const std::vector<int>& ports) {
  // Validation runs before any gcloud call, so bad input fails without side effects: the option
  // guard on region, type and image first, then the instance name.
  if (auto guard = CheckArgValues({{"region", region}, {"machine type", size}, {"image", image}});
      !guard) {
    return std::unexpected(guard.error());
  }
  if (auto st = checkPositional("instance name", name); !st) {
    return st;
  }
  // Many regions have no "-a" zone, so ask the tool; the guess is only a fall-back.
  std::string zone;
  // If the lookup fails the zone is guessed, e.g. region "US-East1" gives "us-east1-a", and
  // creation goes on with that guess.
  if (auto found = zoneForRegion(region)) {
    zone = *found;
  } else {
    zone = common::ToLower(region) + "-a";
    log(fmt::format("CreateBox zone lookup failed, using {}: {}", zone, found.error()));
  }
  log(fmt::format("CreateBox name={} zone={} type={} image={} hasScript={} ports=[{}]", name, zone,
                  size, image, !script.empty(), fmt::join(ports, " ")));

  // Both mismatch directions are refused before the image check runs: "t2a-standard-1" with
  // "debian-12" fails here, as does "e2-small" with "debian-12-arm64".
  if (isArmType(size) && !isArmImage(image)) {
    log(fmt::format("Architecture mismatch: ARM instance {} with x86 image {}", size, image));
    return common::Fail(
        "architecture mismatch: ARM instance type '{}' requires ARM image (got '{}')", size, image);
  }
  if (!isArmType(size) && isArmImage(image)) {
    log(fmt::format("Architecture mismatch: x86 instance {} with ARM image {}", size, image));
    return common::Fail(
        "architecture mismatch: x86 instance type '{}' requires x86 image (got '{}')", size, image);
  }
  // ValidateImage calls gcloud, so an unknown family is reported before the instance create is
  // attempted.
  if (auto st = ValidateImage(image, zone); !st) {
    log(fmt::format("Image validation failed: {}", st.error()));
    return common::Wrapf(st.error(), "image validation failed: {}");
  }

  // The tag is added to the instance only when ports are given, and the firewall rules below match
  // on it: name "web" gives tag "skerrymoor-web".
  std::string tag = fmt::format("skerrymoor-{}", name);
  std::vector<std::string> args = {"compute",          "instances",       "create",
                                   std::string(name),  "--zone",          zone,
                                   "--machine-type",   std::string(size), "--image-family",
                                   std::string(image), "--image-project", gcpImageProject(image)};
  if (!ports.empty()) {
    args.insert(args.end(), {"--tags", tag});
  }

  // Writing the first-boot script can fail on its own, which aborts the create;
  // --metadata-from-file is added only when the returned file tests true.
  auto scriptFile = FirstBootScript::Write(script);
  if (!scriptFile) {
    return std::unexpected(scriptFile.error());
  }
  if (*scriptFile) {
    args.insert(args.end(),
                {"--metadata-from-file", fmt::format("startup-script={}", scriptFile->Path())});
  }

  std::string key;
  {
    // The key is copied under a shared lock because another thread may replace it through
    // SetSSHKey while this runs.
    std::shared_lock lock(cacheMu);
    key = sshPublicKey;
  }
  if (!key.empty()) {
    std::string value = metadataKey(key);
    if (value.empty()) {
      log("Warning: SSH public key not added: it cannot be passed as metadata");
    } else {
      // The entry has the form "ssh-keys=<user>:<key>", using the same login user that ListBoxes
      // reports as SSHUser.
      args.insert(args.end(), {"--metadata", fmt::format("ssh-keys={}:{}", loginUser(), value)});
    }
  }
  // The project option is appended last, after every create option.
  args = withProject(std::move(args));

  auto created = run(args);
  if (!created.ok()) {
    return common::Wrapf(*created.error, "failed to create instance: {}");
  }

  // Firewall rules are made only after the instance exists; a failed rule is just logged, so
  // CreateBox still succeeds with some ports left closed.
  if (!ports.empty()) {
    log(fmt::format("Creating firewall rules for ports: [{}]", fmt::join(ports, " ")));
    for (int port : ports) {
      // Each port gets its own rule, e.g. name "web", port 80 gives "skerrymoor-web-port-80",
      // allowing tcp:80 to instances tagged "skerrymoor-web".
      auto rule = run(withProject(
          {"compute", "firewall-rules", "create", fmt::format("skerrymoor-{}-port-{}", name, port),
           "--direction", "INGRESS", "--action", "ALLOW", "--rules", fmt::format("tcp:{}", port),
           "--source-ranges", "0.0.0.0/0", "--target-tags", tag, "--description",
           fmt::format("SKERRYMOOR: Allow port {} for {}", port, name)}));
      if (!rule.ok()) {
        log(fmt::format("Warning: failed to create firewall rule for port {}: {}", port,
                        *rule.error));
      }
    }
  }
  return common::Ok();
}

common::Status GCPProvider::DeleteBox(std::string_view name, std::string_view zone) {
  if (auto guard = CheckArgValues({{"zone", zone}}); !guard) {
    return std::unexpected(guard.error());
  }
  // The option guard accepts an empty zone here, so it is refused separately; the same check order
  // holds in PowerOn and PowerOff.
  if (zone.empty()) {
    return common::Fail("missing zone");
  }
  if (auto st = checkPositional("instance name", name); !st) {
    return st;
  }
  // --quiet keeps gcloud from asking for confirmation, since this call runs without a console.
  auto result = run(withProject({"compute", "instances", "delete", std::string(name), "--zone",
                                 std::string(zone), "--quiet"}));
  if (!result.ok()) {
    return common::Wrapf(*result.error, "failed to delete instance: {}");
  }
  return common::Ok();
}

common::Status GCPProvider::PowerOn(std::string_view name, std::string_view zone) {
  if (auto guard = CheckArgValues({{"zone", zone}}); !guard) {
    return std::unexpected(guard.error());
  }
  if (zone.empty()) {
    return common::Fail("missing zone");
  }
  if (auto st = checkPositional("instance name", name); !st) {
    return st;
  }
  auto result = run(withProject(
      {"compute", "instances", "start", std::string(name), "--zone", std::string(zone)}));
  if (!result.ok()) {
    return common::Wrapf(*result.error, "failed to start instance: {}");
  }
  return common::Ok();
}

common::Status GCPProvider::PowerOff(std::string_view name, std::string_view zone) {
  if (auto guard = CheckArgValues({{"zone", zone}}); !guard) {
    return std::unexpected(guard.error());
  }
  if (zone.empty()) {
    return common::Fail("missing zone");
  }
  if (auto st = checkPositional("instance name", name); !st) {
    return st;
  }
  auto result = run(withProject(
      {"compute", "instances", "stop", std::string(name), "--zone", std::string(zone)}));
  if (!result.ok()) {
    return common::Wrapf(*result.error, "failed to stop instance: {}");
  }
  return common::Ok();
}

}  // namespace skerrymoor::cloud
