// What the market decides about its offers, as pure functions over plain
// values: range texts, the region-to-cluster map, the filter predicate, the
// six sort keys, price colours and the texts of the status bar. The view
// only shows their results. Any thread.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/models.h"
#include "tui/color.h"
#include "ui/theme.h"

namespace skerrymoor::ui {

// The sort keys, in the order "s" steps through them.
enum MarketSort : int {
  kSortChip = 0,
  kSortRAM = 1,
  kSortPrice = 2,
  kSortPerf = 3,
  kSortCloud = 4,
  kSortSKU = 5,
};
inline constexpr int kSortKeyCount = 6;
// The names shown in the title, by key.
inline constexpr std::array<std::string_view, kSortKeyCount> kSortNames = {"CHIP", "RAM",   "PRICE",
                                                                           "PERF", "CLOUD", "SKU"};

// Inclusive optional bounds.
template <typename T>
struct Range {
  std::optional<T> min;
  std::optional<T> max;
  bool Contains(T v) const { return (!min || v >= *min) && (!max || v <= *max); }
  friend bool operator==(const Range&, const Range&) = default;
};

// "4" and "4+" mean at least 4, "2-8" 2 to 8, "-8" at most 8, "2-" at least
// 2; a part that does not parse is no bound; empty or garbage is no bound.
Range<long long> parseIntRange(std::string_view text);
Range<double> parseFloatRange(std::string_view text);

// Lower-case cloud, ':' and region identifier: the key of the region-to-
// cluster map.
std::string ClusterKey(const models::Region& region);

using RegionClusterMap = std::unordered_map<std::string, std::string>;

// The cluster label of every distinct, non-meta region among the offers.
RegionClusterMap buildClusters(std::span<const models::Offer> offers);
// The label of an offer's region; empty when the map does not know it.
std::string_view ClusterLabel(const RegionClusterMap& clusters, const models::Offer& offer);

// "All" followed by the distinct non-empty labels of the offers in byte order.
std::vector<std::string> GeoOptions(std::span<const models::Offer> offers,
                                    const RegionClusterMap& clusters);
// The same from the distinct labels alone.
std::vector<std::string> GeoOptionsOfLabels(std::span<const std::string> labels);
// The option to make current after new options: the one that reads exactly
// `previous`, else 0 ("All").
int GeoOptionIndex(const std::vector<std::string>& options, std::string_view previous);

// The filter bar's state as the predicate reads it.
struct MarketFilters {
  std::string geo;    // as chosen; "" or "All" (any case) keeps every cluster
  std::string cloud;  // lower case; "" or "all" keeps every cloud
  std::string perf;   // likewise
  std::string arch;   // likewise
  std::string query;  // lower case, trimmed
  Range<long long> vcpu;
  Range<double> ramGb;
};
MarketFilters ReadFilters(std::string_view geo, std::string_view cloud, std::string_view perf,
                          std::string_view arch, std::string_view search, std::string_view chips,
                          std::string_view ram);

// The lower-case text FIND searches: SKU, label, region and cloud joined by blanks.
std::string SearchText(const models::Offer& offer, std::string_view label);
// Appends SearchText(offer, label) to `out`.
void AppendSearchText(std::string& out, const models::Offer& offer, std::string_view label);
// Whether the offer stays; `searchText` is SearchText(offer, label).
bool OfferPasses(const models::Offer& offer, std::string_view label, std::string_view searchText,
                 const MarketFilters& filters);

// a before b in ascending order of `sortBy`, with the tie-break by cluster
// label, then SKU within one cloud, else cloud.
bool OfferBefore(const models::Offer& a, std::string_view labelA, const models::Offer& b,
                 std::string_view labelB, int sortBy);
// Stable sort; descending swaps the operands, so equal offers keep their order.
void sortOffers(std::vector<models::Offer>& offers, int sortBy, bool desc,
                const RegionClusterMap& clusters);

// The colour of a price cell: PriceText up to 1, Warning above 1, Error
// above 5; Muted for an unknown (zero) price.
tui::Color PriceColor(double pricePerHour, const Theme& theme);
// "$%.3f", or "--" for an unknown price.
std::string PriceText(double pricePerHour);

// "Mar 7, 2026 9:05 PM"; `utc` prints the instant in UTC, else in local time.
std::string FormatDataAsOf(models::TimePoint t, bool utc);
// "Mar 7 09:05" (UTC): the log lines of the cache load.
std::string FormatCacheTime(models::TimePoint t);
// The currency bar: the data age (or the loading line) and the pending notice.
std::string CurrencyBarText(std::optional<models::TimePoint> dataAsOf, bool utc,
                            size_t pendingCount, const Theme& theme);
// " [::b]MARKET[::-]  [gray](... sort=PRICE↑)[-] ", the hint in the theme's Hint.
std::string MarketTitle(int sortBy, bool desc, const Theme& theme);

// Whether two offers are the same offer (cloud, region and SKU), whatever
// their prices: what keeps a row selected when new data arrives.
bool SameOffer(const models::Offer& a, const models::Offer& b);

// A region whose offers a fetch could not read, and why.
struct RegionFailure {
  models::Cloud cloud;
  std::string regionID;
  std::string reason;  // the error's message
};
// The activity log entry of a fetch's failed regions: a count, then one line
// per cloud and reason naming its regions ("  gcp: a, b (timeout)"), in
// cloud, reason and region order; a reason is its message's first line, cut
// short. Empty when nothing failed.
std::string FailedRegionsEntry(std::vector<RegionFailure> failures, size_t regions);
// "  [<Warning>]3 regions failed[-]" for the currency bar; empty for none.
std::string FailedRegionsNote(size_t count, const Theme& theme);

// One unit of offer work.
struct RegionWork {
  models::Cloud cloud;
  std::string regionID;
  friend bool operator==(const RegionWork&, const RegionWork&) = default;
};
// The work list from each provider's kept regions (providers in arrival
// order): repeats of cloud + "::" + region dropped (the first wins), then
// the providers interleaved round-robin, each keeping its own order, so the
// workers spread over providers instead of queueing on one provider's lock.
std::vector<RegionWork> BuildWorkList(const std::vector<std::vector<models::Region>>& perProvider);

}  // namespace skerrymoor::ui
