// The Google Cloud adapter: drives `gcloud` for the account, the project, boxes
// and the catalogue (regions, images, offers priced from the billing catalogue).
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/console_io.h"
#include "cloud/gcp_pricing.h"
#include "cloud/offer_cache.h"
#include "cloud/region_place.h"
#include "cloud/runner.h"
#include "common/error.h"
#include "models/models.h"

namespace skerrymoor::db {
class DB;
}
namespace skerrymoor::platform {
class HttpClient;
}

namespace skerrymoor::cloud {

// The Compute Engine API as `gcloud services` names it.
inline constexpr std::string_view kGCPComputeService = "compute.googleapis.com";

// What the adapter talks to. Every member left empty gets the real thing, so
// tests replace only what they script.
struct GCPDeps {
  std::shared_ptr<CommandRunner> runner;  // non-interactive gcloud calls
  std::optional<ConsoleIO> console;       // the sign-in's console; the real one when absent
  // Where the adapter's messages go; the activity log with "[GCP] " when empty.
  std::function<void(std::string_view)> log;
  // Places a region; the geography guess when empty.
  RegionPlacer locate;
  // The login user for SSH; the USER variable or "skerrymoor" when empty.
  std::function<std::string()> loginUser;
  // Billing-catalogue access: HTTP client, access token, price file, clock.
  GCPPricingDeps pricing;
};

// One adapter for the whole process; every method may be called from any
// thread, except the console steps (Authenticate, EnsureProjectConfigured,
// EnsureComputeEnabled), which belong to the start-up task alone.
class GCPProvider final : public OfferProvider {
 public:
  GCPProvider(db::DB* db, GCPDeps deps);

  std::string Name() const { return "gcp"; }

  // account and project (gcp.cpp)
  bool IsInstalled() const;
  bool IsAuthenticated();
  common::Status Authenticate();
  common::Result<std::string> GetCurrentProject();
  common::Status EnsureProjectConfigured();
  common::Status EnsureComputeEnabled();
  common::Result<std::string> zoneForRegion(std::string_view region);
  void SetSSHKey(std::string key);
  std::string ProjectID() const;

  // boxes (gcp_boxes.cpp)
  common::Result<std::vector<models::Box>> ListBoxes(std::string_view project);
  common::Status CreateBox(std::string_view name, std::string_view resourceGroup,
                           std::string_view region, std::string_view size, std::string_view image,
                           std::string_view script, const std::vector<int>& ports);
  common::Status DeleteBox(std::string_view name, std::string_view zone);
  common::Status PowerOn(std::string_view name, std::string_view zone);
  common::Status PowerOff(std::string_view name, std::string_view zone);

  // catalogue (gcp_catalog.cpp)
  common::Result<std::vector<models::Region>> GetRegions();
  common::Result<std::vector<std::string>> GetImages();
  common::Status ValidateImage(std::string_view family, std::string_view zone);
  common::Result<std::vector<models::Offer>> ListOffers(const std::string& region) override;
  common::Result<std::vector<models::Offer>> ListOffersFresh(const std::string& region);

 private:
  common::Result<std::vector<models::Offer>> listOffers(const std::string& region, bool fresh);
  common::Result<std::vector<models::Offer>> buildOffers(const std::string& region);
  // `args` followed by "--project <id>" when a project is set.
  std::vector<std::string> withProject(std::vector<std::string> args) const;
  CommandResult run(const std::vector<std::string>& args);
  void log(std::string_view message) const;
  // The region with its place; the name is the id again when empty.
  models::Region placedRegion(const std::string& id, const std::string& name) const;
  std::string loginUser() const;
  std::istream& in() const { return *console_.in; }
  std::ostream& out() const { return *console_.out; }

  std::string projectID;
  db::DB* db;
  std::shared_ptr<CommandRunner> runner;
  std::string sshPublicKey;
  mutable std::shared_mutex cacheMu;
  struct {
    std::vector<models::Region> regions;
    OfferMap offers;
    std::map<std::string, std::string> zones;
  } cache;
  GCPDeps deps_;
  ConsoleIO console_;
};

// The adapter with the real gcloud runner, console, HTTP client and token.
std::unique_ptr<GCPProvider> NewGCPProvider(db::DB* db);
// The adapter with whatever `deps` supplies (tests); empty members get the real thing.
std::unique_ptr<GCPProvider> NewGCPProviderWith(db::DB* db, GCPDeps deps);

// "RUNNING" -> running/on; "STOPPED", "TERMINATED" -> stopped/off; else unknown/off.
// The status is upper-cased first.
std::pair<models::BoxState, models::PowerState> gcpStatus(std::string_view status);
// The image project that holds an image family ("debian-cloud", ..., "ubuntu-os-cloud").
std::string gcpImageProject(std::string_view family);
// The bare name after the last "/" of a resource address (trailing "/" dropped).
std::string lastPathPart(std::string_view text);
// A zone's region: everything before its last "-" (unchanged without one).
std::string zoneToRegion(std::string_view zone);
// A decimal number above 0 made only of ASCII digits: "not a number", "not positive".
common::Result<long long> parsePositiveInt(std::string_view text);

}  // namespace skerrymoor::cloud
