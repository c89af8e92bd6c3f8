// The market's offers prepared for filtering and sorting on every keystroke:
// each offer's cluster label and search text worked out once, every text key
// reduced to a rank, and the sorted order of all offers kept per sort key.
// Filtering the sorted order keeps it sorted (the sort is stable), so a
// keystroke costs one linear pass; only a new sort key costs a sort. The
// result is the same as filtering, then sortOffers. Loop thread (one owner).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "models/models.h"
#include "ui/market_filters.h"

namespace skerrymoor::ui {

class OfferIndex {
 public:
  OfferIndex() = default;
  // `offers` must outlive the index and stay unchanged.
  OfferIndex(std::span<const models::Offer> offers, const RegionClusterMap& clusters);

  size_t size() const { return labels_.size(); }
  std::string_view Label(uint32_t i) const { return labelTexts_[labels_[i]]; }
  // The distinct labels of the offers (the empty one included when present).
  const std::vector<std::string>& Labels() const { return labelTexts_; }

  // The positions of the offers that pass, in the order of the sort key.
  std::vector<uint32_t> Select(const MarketFilters& filters, int sortBy, bool desc);

 private:
  const std::vector<uint32_t>& Order(int sortBy, bool desc);
  std::string_view Search(uint32_t i) const;

  std::span<const models::Offer> offers_;
  std::vector<std::string> labelTexts_;
  std::vector<uint32_t> labels_;      // index into labelTexts_
  std::string searchTexts_;           // every offer's SearchText, one after another
  std::vector<uint32_t> searchEnds_;  // where each offer's text ends in searchTexts_
  std::vector<uint32_t> cloudRank_;
  std::vector<uint32_t> skuRank_;
  std::vector<uint32_t> tieRank_;   // rank by cluster label, cloud, SKU
  std::vector<uint32_t> perfRank_;  // made when the PERF sort first needs it
  std::array<std::vector<uint32_t>, 2 * kSortKeyCount> orders_;
  std::array<bool, 2 * kSortKeyCount> haveOrder_{};
};

}  // namespace skerrymoor::ui
