// The Vultr adapter over `vultr-cli`: API key handling, SSH key, boxes,
// regions, operating systems and plans.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "cloud/console_io.h"
#include "cloud/offer_cache.h"
#include "cloud/real_runners.h"
#include "cloud/runner.h"
#include "cloud/short_lived.h"
#include "common/error.h"
#include "models/models.h"
#include "platform/clock.h"

namespace skerrymoor::db {
class DB;
}

namespace skerrymoor::cloud {

// The page size asked of the list commands that can exceed one default page.
inline constexpr std::string_view kVultrPerPage = "500";

// What the adapter talks to besides the store. Empty members take the real
// thing; tests replace what they need.
struct VultrDeps {
  // The real `vultr-cli` (given the API key, see withVultrAPIEnv) when null.
  std::shared_ptr<VultrCommandRunner> runner;
  const platform::Clock* clock = nullptr;  // SteadyClock() when null
  // Finds the tool on the search path.
  std::function<bool()> toolInstalled;
  std::optional<ConsoleIO> console;  // the sign-in's console; the real one when absent
};

// Every method may be called from any thread, except Authenticate (the
// console phase only).
class VultrProvider final : public OfferProvider {
 public:
  VultrProvider(db::DB* db, VultrDeps deps);

  bool IsInstalled() const;
  // Both cached for 60 seconds from the last check of either.
  bool IsAvailable();
  bool IsAuthenticated();
  common::Status Authenticate();
  common::Status EnsureSSHKey(const std::string& name, const std::string& publicKey);
  std::string SSHKeyID() const;

  common::Result<std::vector<models::Box>> ListBoxes();
  common::Status CreateBox(const std::string& name, const std::string& resourceGroup,
                           const std::string& region, const std::string& plan,
                           const std::string& os, const std::string& script,
                           const std::vector<int>& ports);
  common::Status DeleteBox(const std::string& name, const std::string& id);
  common::Status PowerOn(const std::string& name, const std::string& id);
  common::Status PowerOff(const std::string& name, const std::string& id);

  common::Result<std::vector<models::Region>> GetRegions();
  common::Result<std::vector<std::string>> GetImages();
  common::Status ValidateImage(const std::string& image, const std::string& region);
  common::Result<std::string> GetOSID(const std::string& image);
  common::Result<std::vector<models::Offer>> ListOffers(const std::string& region) override;
  common::Result<std::vector<models::Offer>> ListOffersFresh(const std::string& region);

  // Plan id -> monthly cost in US dollars; empty on any failure.
  std::map<std::string, double> getPlanPrices();

 private:
  bool checkAccount(bool availability);
  common::Result<std::string> createFirewallGroup(const std::string& name,
                                                  const std::vector<int>& ports);
  common::Result<std::vector<models::Offer>> listOffers(const std::string& region, bool fresh);
  common::Result<std::vector<models::Offer>> fetchOffers(const std::string& region);
  common::Result<std::vector<nlohmann::json>> listOS();
  // The records under `key` of `vultr-cli <noun> list`, every page of them.
  // `parseFailed` tells an answer that did not decode from a failed run.
  common::Result<std::vector<nlohmann::json>> listAllPages(std::string_view noun,
                                                           std::string_view key, bool* parseFailed);

  db::DB* db_;
  std::shared_ptr<VultrCommandRunner> runner_;
  const platform::Clock& clock_;
  std::function<bool()> toolInstalled_;
  ConsoleIO console_;

  mutable std::shared_mutex cacheMu_;
  struct {
    std::string sshKeyID;
    std::string sshKeyName;
    std::vector<models::Region> regions;
    OfferMap offers;
  } cache_;
  // IsAvailable's and IsAuthenticated's answers.
  ShortLivedAnswers<2> account_{clock_};
};

std::unique_ptr<VultrProvider> NewVultrProvider(db::DB* db);

// The key from a ".vultr-cli.yaml" text: the first "api-key:" or "api_key:"
// line that is not a comment, unquoted; "" when there is none.
std::string parseVultrAPIKey(const std::string& yaml);
// "****" and the last four characters ("****" alone for four or fewer).
std::string redactAPIKey(const std::string& key);

struct ResolvedKey {
  std::string key;
  std::string source;  // "env" or the configuration file's path
};
// VULTR_API_KEY, else ~/.vultr-cli.yaml.
common::Result<ResolvedKey> resolveVultrAPIKey();
common::Status backupVultrAPIKey(const std::string& key);
common::Result<std::string> loadVultrAPIKeyBackup();
// Rewrites ~/.vultr-cli.yaml from the backup when it is missing or holds no key.
void ensureVultrYAML();
// The environment changes every vultr-cli child gets (the key, when found and
// not already in our environment).
EnvOverrides withVultrAPIEnv();

inline constexpr const char* kVultrAPISettingsURL = "https://my.vultr.com/settings/#settingsapi";

}  // namespace skerrymoor::cloud
