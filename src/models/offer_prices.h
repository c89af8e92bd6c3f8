// The prices of a stored offer list, read without the rest of each offer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace skerrymoor::models {

// The SKU, hourly price, vCPUs and RAM of each offer of a stored offer list
// (the JSON form of EncodeOffers), read without the other fields, for size
// look-ups over many lists. Fails where DecodeOffers fails on the list's
// shape or on these fields; the other fields are skipped unread.
struct OfferPrice {
  std::string ProviderSKU;
  double PricePerHour = 0;
  long long VCPU = 0;
  double RAMGb = 0;
  friend bool operator==(const OfferPrice&, const OfferPrice&) = default;
};
common::Result<std::vector<OfferPrice>> DecodeOfferPrices(std::string_view json);

}  // namespace skerrymoor::models
