// GCPProvider: construction, account, project, Compute Engine API and zones.
#include "cloud/gcp.h"

#include <fmt/format.h>

#include <iostream>
#include <limits>
#include <mutex>
#include <utility>

#include "cloud/arg_guard.h"
#include "cloud/console_io.h"
#include "cloud/decode.h"
#include "cloud/provider_log.h"
#include "cloud/real_runners.h"
#include "common/strings.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace skerrymoor::cloud {
namespace {

// Caps only the numbered menu; projects past this count can still be chosen by typing their ID.
constexpr int kMaxProjectsShown = 50;

struct GCPProject {
  std::string ProjectID;
  std::string Name;
};

// Example: "  us-east1-b\nus-east1-c\n" gives "us-east1-b"; output with no line break is returned
// trimmed and whole.
std::string firstLine(std::string_view output) {
  std::string_view trimmed = common::TrimSpace(output);
  size_t eol = trimmed.find_first_of("\r\n");
  return std::string(common::TrimSpace(trimmed.substr(0, eol)));
}

// The first word of one console line; "" at end of input.
std::string readWord(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) {
    return {};
  }
  auto words = common::Fields(line);
  return words.empty() ? std::string() : words.front();
}

}  // namespace

// ---- helpers ---------------------------------------------------------------

std::pair<models::BoxState, models::PowerState> gcpStatus(std::string_view status) {
  // The comparison ignores case; any status other than these three reads as unknown and powered
  // off.
  std::string upper = common::ToUpper(status);
  if (upper == "RUNNING") {
    return {"running", "on"};
  }
  if (upper == "STOPPED" || upper == "TERMINATED") {
    return {"stopped", "off"};
  }
  return {"unknown", "off"};
}

std::string gcpImageProject(std::string_view family) {
  // Checked in this order, so a family containing two of the words matches the earlier one;
  // anything unmatched falls back to the Ubuntu image project.
  auto has = [&](std::string_view word) { return family.find(word) != std::string_view::npos; };
  if (has("debian")) {
    return "debian-cloud";
  }
  if (has("centos")) {
    return "centos-cloud";
  }
  if (has("rhel")) {
    return "rhel-cloud";
  }
  if (has("rocky")) {
    return "rocky-linux-cloud";
  }
  if (has("windows")) {
    return "windows-cloud";
  }
  return "ubuntu-os-cloud";
}

std::string lastPathPart(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  // Trailing slashes go first, so ".../zones/us-east1-b/" yields "us-east1-b"; text without a
  // slash is returned whole.
  while (!text.empty() && text.back() == '/') {
    text.remove_suffix(1);
  }
  size_t slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

std::string zoneToRegion(std::string_view zone) {
  // Cuts at the last dash: "us-central1-a" gives "us-central1". A name without a dash, or whose
  // only dash is its first character, is returned unchanged.
  size_t dash = zone.rfind('-');
  if (dash == std::string_view::npos || dash == 0) {
    return std::string(zone);
  }
  return std::string(zone.substr(0, dash));
}

common::Result<long long> parsePositiveInt(std::string_view text) {
  long long value = 0;
  for (char c : text) {
    // Any non-digit, signs and spaces included, fails; empty text falls through with 0 and fails
    // as not positive.
    if (c < '0' || c > '9') {
      return common::Fail("not a number");
    }
    int digit = c - '0';
    // Too big to be a list position; the caller then takes the text as an ID.
    if (value > (std::numeric_limits<long long>::max() - digit) / 10) {
      return common::Fail("not a number");
    }
    value = value * 10 + digit;
  }
  // "0" and "000" end up here.
  if (value <= 0) {
    return common::Fail("not positive");
  }
  return value;
}

// ---- construction ------------------------------------------------------------

GCPProvider::GCPProvider(db::DB* store, GCPDeps deps)
    : db(store),
      runner(std::move(deps.runner)),
      deps_(std::move(deps)),
      console_(deps_.console ? *deps_.console : ConsoleIO::Real()) {
  // Tests may inject their own runner through the deps; otherwise gcloud itself is run.
  if (!runner) {
    runner = std::make_shared<RealGcloudRunner>();
  }
}

std::unique_ptr<GCPProvider> NewGCPProvider(db::DB* db) {
  return std::make_unique<GCPProvider>(db, GCPDeps{});
}

std::unique_ptr<GCPProvider> NewGCPProviderWith(db::DB* db, GCPDeps deps) {
  return std::make_unique<GCPProvider>(db, std::move(deps));
}

CommandResult GCPProvider::run(const std::vector<std::string>& args) { return runner->Run(args); }

void GCPProvider::log(std::string_view message) const {
  // An injected logger replaces gcpLog rather than adding to it.
  if (deps_.log) {
    deps_.log(message);
  } else {
    gcpLog(message);
  }
}

models::Region GCPProvider::placedRegion(const std::string& id, const std::string& name) const {
  models::Region r;
  r.ID = id;
  r.Cloud = "gcp";
  // An empty name falls back to the ID, so every region gets a label.
  r.Name = name.empty() ? id : name;
  PlaceRegion(deps_.locate, db, r);
  return r;
}

std::string GCPProvider::loginUser() const {
  if (deps_.loginUser) {
    return deps_.loginUser();
  }
  // An unset or empty USER gives "skerrymoor".
  std::string user = platform::GetEnvOr("USER");
  return user.empty() ? std::string("skerrymoor") : user;
}

std::vector<std::string> GCPProvider::withProject(std::vector<std::string> args) const {
  // A shared lock, because writers of projectID take a unique lock. Without a cached project the
  // arguments go out unchanged, and gcloud uses its own default.
  std::shared_lock lock(cacheMu);
  if (!projectID.empty()) {
    args.push_back("--project");
    args.push_back(projectID);
  }
  return args;
}

std::string GCPProvider::ProjectID() const {
  std::shared_lock lock(cacheMu);
  return projectID;
}

void GCPProvider::SetSSHKey(std::string key) {
  std::unique_lock lock(cacheMu);
  sshPublicKey = std::move(key);
}

// ---- account -------------------------------------------------------------------

bool GCPProvider::IsInstalled() const { return platform::FindExecutable("gcloud").has_value(); }

bool GCPProvider::IsAuthenticated() {
  auto result = run({"auth", "list", "--filter=status:ACTIVE", "--format=value(account)"});
  // Counts as signed in only when the command succeeds and prints at least one active account.
  return result.ok() && !common::TrimSpace(result.output).empty();
}

common::Result<std::string> GCPProvider::GetCurrentProject() {
  auto result = run({"config", "get-value", "project"});
  if (!result.ok()) {
    return common::Fail(*result.error);
  }
  // Returns gcloud's text as it is, which may be an unset marker; EnsureProjectConfigured filters
  // those values out.
  return std::string(common::TrimSpace(result.output));
}

common::Status GCPProvider::Authenticate() {
  out() << "\n[*] Launching gcloud login (device code flow)...\n"
        << "[*] Follow the instructions below to authenticate.\n";
  out().flush();
  // The user talks to the tool directly: its streams are the console's.
  platform::ProcessOptions login;
  login.argv = {"gcloud", "auth", "login", "--no-launch-browser"};
  login.streams = platform::Streams::kConsole;
  auto run = console_.runProcess(login);
  // A child that ran but exited non-zero, timed out or was cancelled is turned into an error, so
  // the one check below covers a failed launch and a bad exit alike.
  if (run && (run->exitCode != 0 || run->timedOut || run->cancelled)) {
    run = common::Fail(platform::ExitError(*run));
  }
  if (!run) {
    return common::Wrapf(run.error(), "gcloud login failed: {}");
  }
  out() << "[+] Login successful!\n";
  out().flush();
  return common::Ok();
}

common::Status GCPProvider::EnsureProjectConfigured() {
  // Nothing is run when an earlier call already cached a project.
  if (!ProjectID().empty()) {
    return common::Ok();
  }
  auto current = run({"config", "get-value", "project"});
  if (current.ok()) {
    std::string value(common::TrimSpace(current.output));
    // Unset markers and values that CheckArgValue rejects fall through to asking the user.
    if (!value.empty() && value != "(unset)" && value != "unset" &&
        CheckArgValue("project", value)) {
      std::unique_lock lock(cacheMu);
      projectID = value;
      return common::Ok();
    }
  }

  out() << "\n[!] GCP project is not configured for gcloud\n";
  std::vector<GCPProject> projects;
  auto listed = run({"projects", "list", "--format=json"});
  if (listed.ok()) {
    // A list that does not decode only removes the numbered choice.
    if (auto objects = ParseObjectList(listed.output, true)) {
      for (const auto& obj : *objects) {
        projects.push_back({StringMember(obj, "projectId"), StringMember(obj, "name")});
      }
    }
  }

  if (!projects.empty()) {
    out() << "[*] Select a project:\n";
    int shown = 0;
    for (const auto& p : projects) {
      // `shown` counts the printed entries and is also the top of the range given in the prompt.
      if (shown == kMaxProjectsShown) {
        break;
      }
      ++shown;
      std::string label =
          p.Name.empty() ? p.ProjectID : fmt::format("{} ({})", p.ProjectID, p.Name);
      out() << fmt::format("{:2d}) {}\n", shown, common::SanitizeForTerminal(label));
    }
    out() << fmt::format("\nEnter number (1..{}) or type a project ID; blank to skip GCP:\n",
                         shown);
  } else {
    out() << "[*] Enter a default project ID to use (or leave blank to skip GCP):\n";
  }
  out() << "Project: ";
  out().flush();

  // Only the first word of the answer counts; end of input reads as blank and skips GCP.
  std::string answer = readWord(in());
  if (answer.empty()) {
    return common::Fail("gcp project not set");
  }
  std::string chosen = answer;
  if (!projects.empty()) {
    auto n = parsePositiveInt(answer);
    // Any number up to the size of the whole list is accepted, even past the entries shown.
    // Example: with 3 projects, "2" picks the second, and "0" or "7" is taken as a project ID as
    // typed.
    if (n && *n <= static_cast<long long>(projects.size())) {
      chosen = projects[static_cast<size_t>(*n - 1)].ProjectID;
    }
  }
  // A value starting with "-" would be read by gcloud as an option, not a project.
  if (chosen.empty() || chosen.front() == '-') {
    return common::Fail("invalid gcp project id: {}", chosen);
  }

  // Sets the project in gcloud's own configuration, so later gcloud runs default to it as well.
  auto set = run({"config", "set", "project", chosen});
  if (!set.ok()) {
    return common::Wrapf(*set.error, "failed to set gcp project: {}");
  }
  std::unique_lock lock(cacheMu);
  projectID = chosen;
  return common::Ok();
}

common::Status GCPProvider::EnsureComputeEnabled() {
  std::string project = ProjectID();
  if (project.empty()) {
    return common::Fail("gcp project not set");
  }
  // Passes the project explicitly; output that is empty counts the same as a failed command, as
  // not enabled or not visible.
  auto listed = run({"services", "list", "--enabled", "--filter",
                     fmt::format("config.name:{}", kGCPComputeService),
                     "--format=value(config.name)", "--quiet", "--project", project});
  if (listed.ok() && !common::TrimSpace(listed.output).empty()) {
    return common::Ok();
  }

  out() << "\n[!] Compute Engine API is not enabled (or not accessible) for project: " << project
        << "\n"
        << "Enable " << kGCPComputeService << " now? (y/n)\n";
  out().flush();
  std::string answer = readWord(in());
  // Only "y" or "Y" agrees; anything else, end of input included, declines.
  if (answer != "y" && answer != "Y") {
    return common::Fail("compute api not enabled");
  }
  auto enabled =
      run({"services", "enable", std::string(kGCPComputeService), "--quiet", "--project", project});
  if (!enabled.ok()) {
    return common::Wrapf(*enabled.error, "failed to enable compute api: {}");
  }
  return common::Ok();
}

// ---- zones ---------------------------------------------------------------------

common::Result<std::string> GCPProvider::zoneForRegion(std::string_view regionIn) {
  // Lowercased so that cache keys and the filter agree.
  std::string region = common::ToLower(regionIn);
  {
    std::shared_lock lock(cacheMu);
    auto it = cache.zones.find(region);
    // An empty cached entry is treated as missing.
    if (it != cache.zones.end() && !it->second.empty()) {
      return it->second;
    }
  }
  auto result =
      run(withProject({"compute", "zones", "list", "--filter", fmt::format("region:({})", region),
                       "--format=value(name)", "--quiet"}));
  if (!result.ok()) {
    return common::Fail(common::Error::WithContext(
        fmt::format("failed to list zones for {}", region), *result.error));
  }
  // Only the first zone listed is used and cached.
  std::string zone = firstLine(result.output);
  if (zone.empty()) {
    return common::Fail("no zones found for region {}", region);
  }
  std::unique_lock lock(cacheMu);
  // Two threads may both list the same region; the later write wins.
  cache.zones[region] = zone;
  return zone;
}

}  // namespace skerrymoor::cloud
