#include "ui/market_index.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace skerrymoor::ui {
namespace {

// Dense ranks of the offers under `less` (equal offers share a rank).
template <typename Less>
std::vector<uint32_t> DenseRanks(size_t n, Less less) {
  std::vector<uint32_t> idx(n);
  std::iota(idx.begin(), idx.end(), 0u);
  std::sort(idx.begin(), idx.end(), less);
  std::vector<uint32_t> rank(n);
  uint32_t r = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && less(idx[i - 1], idx[i])) {
      ++r;
    }
    rank[idx[i]] = r;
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
  search_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const models::Region& region = offers[i].Region;
    // Offers come in runs of one region (a store row each): look up once per run.
    if (i > 0 && region.ID == offers[i - 1].Region.ID &&
        region.Cloud == offers[i - 1].Region.Cloud) {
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
    search_[i] = SearchText(offers[i], labelTexts_[labels_[i]]);
  }
  // Label, then cloud, then SKU: the tie-break (SKU within one cloud, else cloud).
  tieRank_ = DenseRanks(n, [&](uint32_t a, uint32_t b) {
    std::string_view la = labelTexts_[labels_[a]];
    std::string_view lb = labelTexts_[labels_[b]];
    if (la != lb) {
      return la < lb;
    }
    const auto& x = offers[a];
    const auto& y = offers[b];
    if (x.Cloud != y.Cloud) {
      return x.Cloud.str() < y.Cloud.str();
    }
    return x.ProviderSKU < y.ProviderSKU;
  });
}

const std::vector<uint32_t>& OfferIndex::Order(int sortBy, bool desc) {
  sortBy = std::clamp(sortBy, 0, kSortKeyCount - 1);
  const size_t slot = static_cast<size_t>(sortBy) * 2 + (desc ? 1 : 0);
  auto& order = orders_[slot];
  if (haveOrder_[slot]) {
    return order;
  }
  order.resize(size());
  std::iota(order.begin(), order.end(), 0u);
  const auto& o = offers_;
  const size_t n = size();
  if (sortBy == kSortPerf && perfRank_.empty()) {
    perfRank_ = DenseRanks(n, [&](uint32_t a, uint32_t b) { return o[a].Perf.str() < o[b].Perf.str(); });
  }
  if (sortBy == kSortCloud && cloudRank_.empty()) {
    cloudRank_ =
        DenseRanks(n, [&](uint32_t a, uint32_t b) { return o[a].Cloud.str() < o[b].Cloud.str(); });
  }
  if (sortBy == kSortSKU && skuRank_.empty()) {
    skuRank_ =
        DenseRanks(n, [&](uint32_t a, uint32_t b) { return o[a].ProviderSKU < o[b].ProviderSKU; });
  }
  auto before = [&](uint32_t a, uint32_t b) -> bool {
    const auto& x = o[a];
    const auto& y = o[b];
    switch (sortBy) {
      case kSortChip:
        if (x.VCPU != y.VCPU) return x.VCPU < y.VCPU;
        if (x.RAMGb != y.RAMGb) return x.RAMGb < y.RAMGb;
        break;
      case kSortRAM:
        if (x.RAMGb != y.RAMGb) return x.RAMGb < y.RAMGb;
        if (x.VCPU != y.VCPU) return x.VCPU < y.VCPU;
        break;
      case kSortPrice:
        if (x.PricePerHour != y.PricePerHour) {
          if (x.PricePerHour == 0) return false;
          if (y.PricePerHour == 0) return true;
          return x.PricePerHour < y.PricePerHour;
        }
        break;
      case kSortPerf:
        if (perfRank_[a] != perfRank_[b]) return perfRank_[a] < perfRank_[b];
        break;
      case kSortCloud:
        if (cloudRank_[a] != cloudRank_[b]) return cloudRank_[a] < cloudRank_[b];
        break;
      default:
        if (skuRank_[a] != skuRank_[b]) return skuRank_[a] < skuRank_[b];
        break;
    }
    return tieRank_[a] < tieRank_[b];
  };
  if (desc) {
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return before(b, a); });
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
  for (uint32_t i : order) {
    if (OfferPasses(offers_[i], labelTexts_[labels_[i]], search_[i], filters)) {
      out.push_back(i);
    }
  }
  return out;
}

}  // namespace skerrymoor::ui
