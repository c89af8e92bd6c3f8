// Offer lists: the interface the market holds adapters by, and the two-level
// cache (memory, then the store) every adapter's ListOffers goes through.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "models/models.h"

namespace skerrymoor::db {
class DB;
}

namespace skerrymoor::cloud {

// Store entries written by the adapters are read back for this long.
inline constexpr std::chrono::seconds kStoreTTL = std::chrono::hours(24);

class OfferProvider {
 public:
  virtual ~OfferProvider() = default;
  // Any thread.
  virtual common::Result<std::vector<models::Offer>> ListOffers(const std::string& region) = 0;
};

using OfferMap = std::map<std::string, std::vector<models::Offer>>;
using OfferFetch =
    std::function<common::Result<std::vector<models::Offer>>(const std::string& region)>;

struct OfferCacheArgs {
  std::shared_mutex* cacheMu = nullptr;  // the adapter's lock over `offers`
  OfferMap* offers = nullptr;            // the adapter's in-memory offers by region
  db::DB* store = nullptr;               // may be null: the store is skipped
  std::string_view cloud;                // "azure", "gcp", "aws", "hetzner", "vultr"
  std::string region;
  bool fresh = false;           // bypass both levels for reading (still refills them)
  bool lowerCaseRegion = true;  // every adapter but AWS lower-cases the region
};

// "<cloud>:offers:<region>"
std::string OfferCacheKey(std::string_view cloud, std::string_view region);

// Memory (an entry, even an empty list, is final), then the store (24 hours),
// then `fetch`; a fetched list goes into memory and the store. A failed fetch
// returns its error and caches nothing. `fetch` runs without the lock held.
// Any thread.
common::Result<std::vector<models::Offer>> ListOffersCached(const OfferCacheArgs& args,
                                                            const OfferFetch& fetch);

}  // namespace skerrymoor::cloud
