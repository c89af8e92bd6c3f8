/*
 * Makes sure a cloud provider's command-line tool is on PATH, installing it through a Windows
 * package manager when it is missing. Each Ensure function returns success at once if the tool is
 * found. Otherwise it tries its managers in a fixed order, stops at the first that succeeds, and
 * ends with a manual-install error. TryManager skips a manager that is not installed, and it runs
 * one that is installed attached to the console with no input.
 */
#include "cloud/installer.h"

#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"

namespace skerrymoor::cloud {

namespace {

using Args = std::vector<std::string>;

// The bucket is registered under the name "vultr" before vultr-cli is installed through scoop.
constexpr const char* kVultrBucket = "https://github.com/vultr/scoop-vultr.git";

// Runs a package manager attached to the console when it is installed; true
// when it ran and succeeded. The announcement is printed only for a manager
// that is present.
bool TryManager(std::ostream& out, const std::string& manager, const char* announcement,
                const Args& args) {
  // An absent manager is skipped silently, so no announcement is printed for it.
  if (!platform::FindExecutable(manager)) {
    return false;
  }
  out << announcement << "\n" << std::flush;
  platform::ProcessOptions options;
  options.argv = {manager};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.streams = platform::Streams::kConsole;
  options.stdinData = "";  // not connected: nothing may wait for an answer
  // The attempt counts only when the checked run returns a value.
  return platform::RunProcessChecked(options).has_value();
}

bool TryWinget(std::ostream& out, const std::string& packageID) {
  // The -e flag asks for an exact id match. The accept and disable-interactivity flags keep winget
  // from stopping to ask questions.
  return TryManager(out, "winget", "[*] Installing via winget...",
                    {"install", "--id", packageID, "-e", "--accept-source-agreements",
                     "--accept-package-agreements", "--disable-interactivity"});
}

bool TryChoco(std::ostream& out, const std::string& package) {
  return TryManager(out, "choco", "[*] Installing via chocolatey...", {"install", package, "-y"});
}

// Checks PATH only and does not check the tool's version.
bool Installed(const char* tool) { return platform::FindExecutable(tool).has_value(); }

}  // namespace

common::Status EnsureAzureCLI(std::ostream& out) {
  if (Installed("az") || TryWinget(out, "Microsoft.AzureCLI")) {
    return common::Ok();
  }
  return common::Fail(
      "please install Azure CLI: https://learn.microsoft.com/cli/azure/install-azure-cli");
}

common::Status EnsureGcloudCLI(std::ostream& out) {
  // chocolatey is tried only after winget is missing or fails.
  if (Installed("gcloud") || TryWinget(out, "Google.CloudSDK") || TryChoco(out, "gcloudsdk")) {
    return common::Ok();
  }
  return common::Fail(
      "please install Google Cloud SDK manually from https://cloud.google.com/sdk/docs/install");
}

common::Status EnsureAWSCLI(std::ostream& out) {
  if (Installed("aws") || TryWinget(out, "Amazon.AWSCLI")) {
    return common::Ok();
  }
  return common::Fail("please install AWS CLI: https://aws.amazon.com/cli/");
}

common::Status EnsureHcloudCLI(std::ostream& out) {
  // scoop is the fallback after winget.
  if (Installed("hcloud") || TryWinget(out, "HetznerCloud.CLI") ||
      TryManager(out, "scoop", "[*] Installing via scoop...", {"install", "hcloud"})) {
    return common::Ok();
  }
  return common::Fail("please install hcloud manually: winget install HetznerCloud.CLI");
}

// vultr-cli has no winget route: scoop comes first, then chocolatey.
common::Status EnsureVultrCLI(std::ostream& out) {
  if (Installed("vultr-cli")) {
    return common::Ok();
  }
  if (platform::FindExecutable("scoop")) {
    out << "[*] Installing via scoop...\n" << std::flush;
    // The bucket may already be known; its result does not matter.
    platform::ProcessOptions bucket;
    bucket.argv = {"scoop", "bucket", "add", "vultr", kVultrBucket};
    bucket.streams = platform::Streams::kCombined;
    (void)platform::RunProcess(bucket);

    // The install runs attached to the console with no input, as in TryManager. The announcement
    // was already printed above, and a failure falls through to chocolatey.
    platform::ProcessOptions install;
    install.argv = {"scoop", "install", "vultr-cli"};
    install.streams = platform::Streams::kConsole;
    install.stdinData = "";
    if (platform::RunProcessChecked(install)) {
      return common::Ok();
    }
  }
  if (TryChoco(out, "vultr-cli")) {
    return common::Ok();
  }
  return common::Fail(
      "please install vultr-cli manually from https://github.com/vultr/vultr-cli/releases");
}

}  // namespace skerrymoor::cloud
