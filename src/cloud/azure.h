// AzureProvider: account, boxes and catalogue over the `az` tool, with prices
// from the Azure Retail Prices API.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/console_io.h"
#include "cloud/offer_cache.h"
#include "cloud/region_place.h"
#include "cloud/runner.h"
#include "common/error.h"
#include "models/models.h"
#include "platform/http.h"

namespace skerrymoor::db {
class DB;
}

namespace skerrymoor::cloud {

// The decoded answer of `az account show`.
struct AzureSubscription {
  std::string ID;
  std::string Name;
  bool IsDefault = false;
  std::string State;
  std::string TenantID;

  friend bool operator==(const AzureSubscription&, const AzureSubscription&) = default;
};

// The price pair of one size in one region, US dollars per hour; 0 means none found.
struct azurePrice {
  double OnDemand = 0;
  double Spot = 0;

  friend bool operator==(const azurePrice&, const azurePrice&) = default;
};

// Size name (the provider's SKU name) -> price pair.
using AzurePriceMap = std::map<std::string, azurePrice>;

// What a provider is built from; tests put fakes in here. Empty members get
// the real ones.
struct AzureDeps {
  std::shared_ptr<CommandRunner> runner;
  std::shared_ptr<platform::HttpClient> http;
  RegionPlacer locate;
  std::optional<ConsoleIO> console;  // the sign-in's console; the real one when absent
  std::string pricesBaseURL;         // scheme and host of the Retail Prices API
};

inline constexpr std::string_view kAzureSSHUser = "azureuser";
// The tag on a resource group this program created for one box; its value
// is the box's name. Only such a group is reused by a rent or deleted whole.
inline constexpr std::string_view kAzureBoxTag = "skerrymoor-box";
inline constexpr std::string_view kAzurePricesBaseURL = "https://prices.azure.com";

// Whether an Azure size runs on Arm: a "p" among the feature letters after
// the vCPU count (Standard_D2ps_v5, Standard_E4pds_v6, Standard_B2pls_v2).
bool IsAzureArmSize(std::string_view size);
// Whether an image is a Windows one (Win2022Datacenter, a WindowsServer URN);
// `az vm create` needs an administrator password for those.
bool IsAzureWindowsImage(std::string_view image);
// Azure's rule for a Windows administrator password: 12 to 123 characters,
// three of lower case, upper case, digit and other, and none of the refused
// common passwords.
common::Status CheckAzureAdminPassword(std::string_view password);

// One provider for the whole process. Every method may be called from any
// thread at once, except Authenticate, which needs the console to itself.
class AzureProvider final : public OfferProvider {
 public:
  AzureProvider(db::DB* store, AzureDeps deps);
  AzureProvider(const AzureProvider&) = delete;
  AzureProvider& operator=(const AzureProvider&) = delete;

  // Account (azure.cpp).
  std::string Name() const { return "azure"; }
  bool IsInstalled() const;
  bool IsAuthenticated();
  // Interactive device-code sign-in on the console; the UI must be suspended.
  common::Status Authenticate();
  common::Result<AzureSubscription> GetCurrentSubscription();
  common::Status SetSubscription(const std::string& id);
  void SetSSHKey(const std::string& key);
  std::string SubscriptionID() const;

  // Boxes (azure.cpp).
  common::Result<std::vector<models::Box>> ListBoxes(const std::string& subscriptionID);
  // `adminPassword` only for a Windows image: passed to that one `az vm
  // create` (redacted in the log) and kept nowhere. Everything is made in
  // `subscription` (the one the dashboard lists), else the one listed from.
  common::Status CreateBox(const std::string& name, const std::string& resourceGroup,
                           const std::string& region, const std::string& size,
                           const std::string& image, const std::string& script,
                           const std::vector<int>& ports, const std::string& adminPassword = {},
                           const std::string& subscription = {});
  // Actions on a listed box name its subscription (`--subscription`): the
  // box's SubscriptionID, else the one the boxes were listed from, never
  // whichever az has selected at the time.
  common::Status ResizeBox(const std::string& name, const std::string& resourceGroup,
                           const std::string& size, const std::string& subscription = {});
  common::Status DeleteBox(const std::string& name, const std::string& resourceGroup,
                           const std::string& subscription = {});
  common::Status PowerOn(const std::string& name, const std::string& resourceGroup,
                         const std::string& subscription = {});
  common::Status PowerOff(const std::string& name, const std::string& resourceGroup,
                          const std::string& subscription = {});

  // Catalogue (azure_catalog.cpp).
  common::Result<std::vector<models::Region>> GetRegions();
  common::Result<std::vector<std::string>> GetVMSizes(const std::string& location);
  common::Result<std::vector<std::string>> GetImages(const std::string& location);
  common::Status ValidateImage(const std::string& image, const std::string& location);
  common::Result<std::vector<models::Offer>> ListOffers(const std::string& region) override;
  common::Result<std::vector<models::Offer>> ListOffersFresh(const std::string& region);

  // Prices of a region's sizes (azure_prices.cpp); never fails: any problem
  // gives an empty map that is not remembered.
  AzurePriceMap fetchPrices(const std::string& region);

 private:
  common::Result<std::vector<models::Offer>> listOffers(const std::string& region, bool fresh);
  common::Result<std::vector<models::Offer>> buildOffers(const std::string& region);
  models::Region placeRegion(const std::string& id, const std::string& name);
  CommandResult run(const std::vector<std::string>& args) { return runner->Run(args); }
  // `args` followed by "--subscription <id>" (`subscription`, else the one
  // listed from); unchanged when neither is known.
  std::vector<std::string> inSubscription(std::vector<std::string> args,
                                          const std::string& subscription = {}) const;
  // Whether the group was created by this program for this box alone and
  // holds nothing but what was made with it.
  bool ownGroup(const std::string& name, const std::string& resourceGroup,
                const std::string& subscription);
  // Deletes the VM, then its network interfaces, public addresses and OS disk.
  common::Status deleteVM(const std::string& name, const std::string& resourceGroup,
                          const std::string& subscription);
  void openPorts(const std::string& name, const std::string& resourceGroup,
                 const std::vector<int>& ports, const std::string& subscription);

  // Fields in the order the rest of the system knows them.
  std::string subscriptionID;  // guarded by cacheMu
  db::DB* db;                  // may be null
  std::shared_ptr<CommandRunner> runner;
  std::string sshPublicKey;  // guarded by cacheMu
  mutable std::shared_mutex cacheMu;
  struct {
    std::vector<models::Region> regions;
    std::map<std::string, std::vector<std::string>> sizes;
    std::map<std::string, std::vector<std::string>> images;
    OfferMap offers;
    std::map<std::string, AzurePriceMap> prices;
  } cache;

  std::shared_ptr<platform::HttpClient> http_;
  RegionPlacer locate_;
  ConsoleIO console_;
  std::string pricesBaseURL_;
};

// The provider with the real `az` runner, HTTP client and region placement.
std::unique_ptr<AzureProvider> NewAzureProvider(db::DB* store);

// Azure network-rule priorities must lie in this range.
inline constexpr int kAzureMinPriority = 100;
inline constexpr int kAzureMaxPriority = 4096;

// The network-rule priority of each port, in order: port + 1000 where that is
// a valid priority, else the lowest valid priority no other port of the list
// uses. 0 for a port outside 1..65535 (not opened).
std::vector<int> AzurePortPriorities(const std::vector<int>& ports);

// True when the three texts joined by blanks, in lower case, contain "spot"
// or "low priority".
bool isSpotLikeAzurePrice(std::string_view productName, std::string_view skuName,
                          std::string_view meterName);

// The price map of one Retail Prices API answer body; an error when the body
// is not a JSON object with an "Items" list.
common::Result<AzurePriceMap> ParseAzurePrices(std::string_view body);

// The stored form of a price map, and its reading (also the older form of
// size name -> on-demand number). nullopt when neither form decodes.
std::string EncodeAzurePrices(const AzurePriceMap& prices);
std::optional<AzurePriceMap> DecodeAzurePrices(std::string_view text);

// The request URL of a region's prices.
std::string AzurePricesURL(std::string_view baseURL, std::string_view region);

}  // namespace skerrymoor::cloud
