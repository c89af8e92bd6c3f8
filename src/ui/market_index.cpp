/*
 * Builds the OfferIndex once per offer list. The constructor gives each offer a label id, appends
 * its search text to one shared buffer, and turns cloud, SKU and the label-cloud-SKU tie-break
 * into integer ranks, so later comparisons never touch strings. Order sorts all positions once per
 * sort key and direction and keeps the result in orders_. Select walks that kept order and keeps
 * the offers OfferPasses accepts, so its output stays sorted. The PERF rank is built the first
 * time a PERF sort needs it.
 */
#include "ui/market_index.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace skerrymoor::ui {
namespace {

// Dense ranks of the offers by a text of each (equal texts share a rank, in
// the texts' order): each distinct text is sorted once, not each offer.
template <typename TextOf>
std::vector<uint32_t> TextRanks(size_t n, TextOf textOf) {
  // The keys are views of textOf's results, so those texts must outlive the call; every caller
  // passes offers' or labelTexts_' own strings.
  std::unordered_map<std::string_view, uint32_t> ids;
  std::vector<std::string_view> distinct;
  std::vector<uint32_t> rank(n);
  for (size_t i = 0; i < n; ++i) {
    // Only a text's first occurrence gets a new id (its first-seen position); repeats reuse it.
    auto [it, added] = ids.try_emplace(textOf(i), static_cast<uint32_t>(distinct.size()));
    if (added) {
      distinct.push_back(it->first);
    }
    rank[i] = it->second;
  }
  // Sorts the distinct ids by their text, so byText[r] is the id whose rank is r. For texts
  // "b","a","b": ids b=0, a=1, byText=[1,0], rankOfId=[1,0], ranks [1,0,1].
  std::vector<uint32_t> byText(distinct.size());
  std::iota(byText.begin(), byText.end(), 0u);
  std::sort(byText.begin(), byText.end(),
            [&](uint32_t a, uint32_t b) { return distinct[a] < distinct[b]; });
  std::vector<uint32_t> rankOfId(distinct.size());
  for (size_t r = 0; r < byText.size(); ++r) {
    rankOfId[byText[r]] = static_cast<uint32_t>(r);
  }
  // Swaps each offer's first-seen id for its sorted rank.
  for (auto& r : rank) {
    r = rankOfId[r];
  }
  return rank;
}

// Dense ranks of the offers by their keys.
std::vector<uint32_t> KeyRanks(const std::vector<uint64_t>& keys) {
  // Sorts and dedupes the keys; a key's rank is then its position, found by binary search. Keys
  // [70,10,70] give distinct [10,70] and ranks [1,0,1].
  std::vector<uint64_t> distinct = keys;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<uint32_t> rank(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    rank[i] = static_cast<uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), keys[i]) -
                                    distinct.begin());
  }
  return rank;
}

}  // namespace

OfferIndex::OfferIndex(std::span<const models::Offer> offers, const RegionClusterMap& clusters)
    : offers_(offers) {
  const size_t n = offers.size();
  std::unordered_map<std::string_view, uint32_t> labelIds;
  labelTexts_.reserve(32);
  labels_.resize(n);
  searchEnds_.resize(n);
  searchTexts_.reserve(n * 48);
  for (size_t i = 0; i < n; ++i) {
    const models::Region& region = offers[i].Region;
    // Offers come in runs of one region (a store row each): look up once per run.
    if (i > 0 && region.ID == offers[i - 1].Region.ID &&
        region.Cloud == offers[i - 1].Region.Cloud) {
      // Same region and cloud as the previous offer means the same label id, with no map lookup.
      labels_[i] = labels_[i - 1];
    } else {
      std::string_view label = ClusterLabel(clusters, offers[i]);
      auto it = labelIds.find(label);
      if (it == labelIds.end()) {
        labelTexts_.emplace_back(label);
        // The map's own strings stay put: key the lookup by them.
        it = labelIds.emplace(label, static_cast<uint32_t>(labelTexts_.size() - 1)).first;
      }
      labels_[i] = it->second;
    }
    // The text is appended straight into one buffer; only its end offset is kept per offer.
    AppendSearchText(searchTexts_, offers[i], labelTexts_[labels_[i]]);
    searchEnds_[i] = static_cast<uint32_t>(searchTexts_.size());
  }
  cloudRank_ = TextRanks(n, [&](size_t i) -> std::string_view { return offers[i].Cloud; });
  skuRank_ = TextRanks(n, [&](size_t i) -> std::string_view { return offers[i].ProviderSKU; });
  // Label, then cloud, then SKU: the tie-break (SKU within one cloud, else cloud).
  const auto labelRank =
      TextRanks(labelTexts_.size(), [&](size_t l) -> std::string_view { return labelTexts_[l]; });
  std::vector<uint64_t> keys(n);
  for (size_t i = 0; i < n; ++i) {
    // Label rank sits above bit 48, cloud rank in bits 32 to 47 and SKU rank in the low 32 bits,
    // so comparing keys compares label, then cloud, then SKU. Label 2, cloud 1, SKU 5 gives
    // (2<<48)|(1<<32)|5.
    keys[i] =
        (uint64_t{labelRank[labels_[i]]} << 48) | (uint64_t{cloudRank_[i]} << 32) | skuRank_[i];
  }
  // Equal triples get equal tie ranks; offers that tie on everything compare equal, and the stable
  // sort keeps them in position order.
  tieRank_ = KeyRanks(keys);
}

std::string_view OfferIndex::Search(uint32_t i) const {
  // Offer 0 starts at 0; each other offer starts where the previous one ended.
  const uint32_t from = i == 0 ? 0 : searchEnds_[i - 1];
  return std::string_view(searchTexts_).substr(from, searchEnds_[i] - from);
}

const std::vector<uint32_t>& OfferIndex::Order(int sortBy, bool desc) {
  // An out-of-range key is clamped: 9 becomes SKU (5), -1 becomes CHIP (0).
  sortBy = std::clamp(sortBy, 0, kSortKeyCount - 1);
  // Two slots per key: PRICE descending is 2*2+1 = 5.
  const size_t slot = static_cast<size_t>(sortBy) * 2 + (desc ? 1 : 0);
  auto& order = orders_[slot];
  // A kept order stays valid because offers_ must not change for the index's life.
  if (haveOrder_[slot]) {
    return order;
  }
  order.resize(size());
  std::iota(order.begin(), order.end(), 0u);
  const auto& o = offers_;
  const size_t n = size();
  if (sortBy == kSortPerf && perfRank_.empty()) {
    perfRank_ = TextRanks(n, [&](size_t i) -> std::string_view { return o[i].Perf; });
  }
  auto before = [&](uint32_t a, uint32_t b) -> bool {
    const auto& x = o[a];
    const auto& y = o[b];
    switch (sortBy) {
      case kSortChip:
        if (x.VCPU != y.VCPU) {
          return x.VCPU < y.VCPU;
        }
        if (x.RAMGb != y.RAMGb) {
          return x.RAMGb < y.RAMGb;
        }
        break;
      case kSortRAM:
        if (x.RAMGb != y.RAMGb) {
          return x.RAMGb < y.RAMGb;
        }
        if (x.VCPU != y.VCPU) {
          return x.VCPU < y.VCPU;
        }
        break;
      case kSortPrice:
        if (x.PricePerHour != y.PricePerHour) {
          // An unknown (zero) price sorts after every known price when ascending. Descending swaps
          // the operands, so it sorts first there.
          if (x.PricePerHour == 0) {
            return false;
          }
          if (y.PricePerHour == 0) {
            return true;
          }
          return x.PricePerHour < y.PricePerHour;
        }
        break;
      case kSortPerf:
        if (perfRank_[a] != perfRank_[b]) {
          return perfRank_[a] < perfRank_[b];
        }
        break;
      case kSortCloud:
        if (cloudRank_[a] != cloudRank_[b]) {
          return cloudRank_[a] < cloudRank_[b];
        }
        break;
      default:
        if (skuRank_[a] != skuRank_[b]) {
          return skuRank_[a] < skuRank_[b];
        }
        break;
    }
    // Reached only when the key fields are equal.
    return tieRank_[a] < tieRank_[b];
  };
  // Swapping the operands, instead of reversing an ascending sort, keeps equal offers in ascending
  // position order.
  if (desc) {
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return before(b, a); });
  } else {
    std::stable_sort(order.begin(), order.end(), before);
  }
  haveOrder_[slot] = true;
  return order;
}

std::vector<uint32_t> OfferIndex::Select(const MarketFilters& filters, int sortBy, bool desc) {
  const auto& order = Order(sortBy, desc);
  std::vector<uint32_t> out;
  out.reserve(order.size());
  // Filtering the kept order preserves it, so there is no sort per call.
  for (uint32_t i : order) {
    if (OfferPasses(offers_[i], labelTexts_[labels_[i]], Search(i), filters)) {
      out.push_back(i);
    }
  }
  return out;
}

}  // namespace skerrymoor::ui
