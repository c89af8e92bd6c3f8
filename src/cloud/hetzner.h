// The Hetzner Cloud adapter over the `hcloud` tool: account, SSH key, boxes,
// locations, images and offers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "cloud/console_io.h"
#include "cloud/offer_cache.h"
#include "cloud/runner.h"
#include "cloud/short_lived.h"
#include "common/error.h"
#include "models/models.h"
#include "platform/clock.h"

namespace skerrymoor::db {
class DB;
}

namespace skerrymoor::cloud {

// Older hcloud releases list no image architectures, so an Arm image cannot
// be told from the x86 one of the same name.
inline constexpr std::string_view kHetznerArmNeedsNewerTool =
    "Arm servers need a newer hcloud: this one does not tell Arm images from x86 ones";

// The image name exists on Hetzner only for the other processor architecture.
inline constexpr common::ErrorKind kHetznerNoBuildForArch{"no build for the architecture"};

struct hetznerImage {
  long long ID = 0;
  std::string Name;
  std::string Architecture;  // "x86", "arm", or empty when the tool does not say (hcloud 1.30)
};

// What the adapter talks to besides the store. Empty members take the real
// thing; tests replace what they need.
struct HetznerDeps {
  std::shared_ptr<HetznerCommandRunner> runner;  // the real `hcloud` when null
  const platform::Clock* clock = nullptr;        // SteadyClock() when null
  // Finds the tool on the search path.
  std::function<bool()> toolInstalled;
  std::optional<ConsoleIO> console;  // the sign-in's console; the real one when absent
};

// Every method may be called from any thread, except Authenticate (the
// console phase only).
class HetznerProvider final : public OfferProvider {
 public:
  HetznerProvider(db::DB* db, HetznerDeps deps);

  bool IsInstalled() const;
  // Cached for 60 seconds.
  bool IsAvailable();
  common::Result<std::string> GetActiveContext();
  common::Status Authenticate();
  common::Status EnsureSSHKey(const std::string& name, const std::string& publicKey);
  std::string SSHKeyName() const;

  common::Result<std::vector<models::Box>> ListBoxes();
  common::Status CreateBox(const std::string& name, const std::string& resourceGroup,
                           const std::string& location, const std::string& size,
                           const std::string& image, const std::string& script,
                           const std::vector<int>& ports);
  common::Status DeleteBox(const std::string& name, const std::string& resourceGroup);
  common::Status PowerOn(const std::string& name, const std::string& resourceGroup);
  common::Status PowerOff(const std::string& name, const std::string& resourceGroup);

  common::Result<std::vector<models::Region>> GetRegions();
  common::Result<std::vector<std::string>> GetImages();
  common::Result<long long> getImageID(const std::string& name, bool arm);
  common::Status ValidateImage(const std::string& image, const std::string& location);
  common::Result<std::vector<models::Offer>> ListOffers(const std::string& location) override;
  common::Result<std::vector<models::Offer>> ListOffersFresh(const std::string& location);

  // Server type name -> monthly gross price of its first price entry.
  std::map<std::string, double> getServerTypePrices();

 private:
  common::Result<std::vector<models::Offer>> listOffers(const std::string& location, bool fresh);
  common::Result<std::vector<models::Offer>> fetchOffers(const std::string& location);
  common::Status createContext(const std::string& contextName, const std::string& token);

  db::DB* db_;
  std::shared_ptr<HetznerCommandRunner> runner_;
  const platform::Clock& clock_;
  std::function<bool()> toolInstalled_;
  ConsoleIO console_;

  mutable std::shared_mutex cacheMu_;
  struct {
    std::string sshKeyName;
    std::vector<models::Region> regions;
    OfferMap offers;
    std::vector<hetznerImage> images;
  } cache_;
  ShortLivedAnswer available_{clock_};
};

std::unique_ptr<HetznerProvider> NewHetznerProvider(db::DB* db);

// Where the sign-in sends the user for an API token.
inline constexpr const char* kHetznerConsoleURL = "https://console.hetzner.cloud/projects";

}  // namespace skerrymoor::cloud
