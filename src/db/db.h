// The SQLite store: the api_cache of provider answers and the image catalog.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"

struct sqlite3;

namespace skerrymoor::db {

using TimePoint = std::chrono::system_clock::time_point;

// A missing row (cache key or catalog image) is an error of this kind.
inline constexpr common::ErrorKind kNoRows{"sql: no rows in result set"};

struct ImageCatalogEntry {
  std::string Cloud;
  std::string ProviderID;
  std::string DisplayName;
  std::string SSHUser;
  std::string OSFamily;
};

// What the cached offers tell of one machine size; zero where unknown.
struct SizeFacts {
  long long VCPU = 0;
  double RAMGb = 0;
  double PricePerMonth = 0;  // US dollars
  friend bool operator==(const SizeFacts&, const SizeFacts&) = default;
};

struct OfferCaches {
  std::map<std::string, std::string> entries;  // key -> JSON array of offers
  TimePoint oldest{};                          // zero when there are none
  // Set when reading the rows stopped at a failure: `entries` and `oldest`
  // then hold the rows read before it.
  std::optional<common::Error> err;
};

// One handle for the whole process; every method may be called from any thread.
class DB {
 public:
  // Opens (creating if needed) the file, creates the schema, seeds the catalog.
  static common::Result<std::unique_ptr<DB>> New(const std::filesystem::path& path);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  common::Status Close();

  // api_cache
  common::Result<std::string> GetCache(std::string_view key);
  common::Result<std::string> GetCacheWithTTL(std::string_view key, std::chrono::seconds ttl);
  common::Status SetCache(std::string_view key, std::string_view value);
  // Fails only when the query cannot start; a failure among the rows comes
  // back in `err` with what was read before it.
  common::Result<OfferCaches> GetAllOfferCaches();
  // Monthly US-dollar price of an instance type from the cached offers; 0 when
  // unknown. Answered from an index of each cloud's offers, built on first use
  // and dropped whenever an offer list is written.
  double GetPriceForSKU(std::string_view cloud, std::string_view instanceType);
  // The vCPUs, RAM and monthly price of a cloud's instance type from the
  // cached offers: each from the offers of `region` where they know it, else
  // from the cloud's other regions (the price from the first priced offer,
  // as GetPriceForSKU). Nullopt when no cached offer has the type.
  std::optional<SizeFacts> GetSizeFacts(std::string_view cloud, std::string_view instanceType,
                                        std::string_view region);

  // image catalog
  common::Status SeedImageCatalog();
  common::Status UpsertImage(std::string_view cloud, std::string_view providerID,
                             std::string_view displayName, std::string_view sshUser,
                             std::string_view osFamily);
  common::Result<ImageCatalogEntry> GetImageByProvider(std::string_view cloud,
                                                       std::string_view providerID);
  common::Result<std::string> GetImageSSHUser(std::string_view cloud, std::string_view providerID);
  common::Status EnsureImageInCatalog(std::string_view cloud, std::string_view providerID);
  std::string InferSSHUserForCloud(std::string_view cloud, std::string_view imageID);
  std::string InferDisplayName(std::string_view cloud, std::string_view imageID);

 private:
  DB() = default;
  // Lower-case SKU -> what its offers tell, over all regions and by region
  // (each field from the first offer of the scan order that knows it).
  struct SkuFacts {
    SizeFacts any;
    std::unordered_map<std::string, SizeFacts> byRegion;
  };
  using PriceIndex = std::unordered_map<std::string, SkuFacts>;
  PriceIndex BuildPriceIndex(std::string_view cloud);
  // Calls `use` with the cloud's index (built on first use) under the lock.
  void WithPriceIndex(std::string_view cloud, const std::function<void(const PriceIndex&)>& use);
  void DropPriceIndexes();

  sqlite3* conn_ = nullptr;
  std::shared_mutex mu_;

  std::mutex priceMu_;  // guards the two below; never held while mu_ is taken
  std::map<std::string, PriceIndex, std::less<>> priceIndexes_;
  unsigned long long offersGeneration_ = 0;  // bumped by every offer list write
};

// The login user suggested by an image name (first matching word of a fixed table).
std::string DetectSSHUserFromImageName(std::string_view name);

}  // namespace skerrymoor::db
