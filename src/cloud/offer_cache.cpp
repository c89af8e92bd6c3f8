/*
 * Serves a cloud's offer list for one region from a two-level cache: the adapter's in-memory map,
 * then the store, then a live fetch. The caller passes in the lock and map. Fetched lists refill
 * both levels.
 */
#include "cloud/offer_cache.h"

#include <fmt/format.h>

#include <mutex>

#include "common/strings.h"
#include "db/db.h"

namespace skerrymoor::cloud {

std::string OfferCacheKey(std::string_view cloud, std::string_view region) {
  return fmt::format("{}:offers:{}", cloud, region);
}

common::Result<std::vector<models::Offer>> ListOffersCached(const OfferCacheArgs& args,
                                                            const OfferFetch& fetch) {
  // The normalized region is the memory key, the store key and the fetch argument.
  const std::string region = args.lowerCaseRegion ? common::ToLower(args.region) : args.region;

  if (args.fresh) {
    std::unique_lock lock(*args.cacheMu);
    // Erasing first means a failed fresh fetch leaves the region uncached in memory, although the
    // store entry stays.
    args.offers->erase(region);
  } else {
    std::shared_lock lock(*args.cacheMu);
    if (auto it = args.offers->find(region); it != args.offers->end()) {
      return it->second;
    }
  }

  // For example, cloud "hetzner" and region "FSN1" give "hetzner:offers:fsn1".
  const std::string key = OfferCacheKey(args.cloud, region);
  if (!args.fresh && args.store != nullptr) {
    // Empty or undecodable store text counts as a miss and falls through to the fetch.
    if (auto cached = args.store->GetCacheWithTTL(key, kStoreTTL); cached && !cached->empty()) {
      if (auto offers = models::DecodeOffers(*cached)) {
        std::unique_lock lock(*args.cacheMu);
        (*args.offers)[region] = *offers;
        return *offers;
      }
    }
  }

  auto fetched = fetch(region);
  if (!fetched) {
    return fetched;
  }
  {
    std::unique_lock lock(*args.cacheMu);
    (*args.offers)[region] = *fetched;
  }
  // Failures to write to the store are ignored.
  if (args.store != nullptr) {
    (void)args.store->SetCache(key, models::EncodeOffers(*fetched));
  }
  return fetched;
}

}  // namespace skerrymoor::cloud
