// What the program reads back from its own store and files, which another copy,
// an older version or a damaged disk may have written: cached regions and
// offers, cached region places, the seed overrides' form, the Azure price cache
// and the Google Cloud price file. The first byte picks the reader. Whatever
// decodes must survive writing and reading again unchanged.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <vector>

#include "cloud/azure.h"
#include "cloud/gcp_pricing.h"
#include "fuzz_support.h"
#include "geo/guess.h"
#include "geo/overrides.h"
#include "models/models.h"
#include "models/offer_lists.h"
#include "models/offer_prices.h"

using namespace skerrymoor;

namespace {

std::filesystem::path gPriceFile;

void Regions(std::string_view text) {
  auto regions = models::DecodeRegions(text);
  if (!regions) {
    return;
  }
  auto again = models::DecodeRegions(models::EncodeRegions(*regions));
  fuzz::Check(again && *again == *regions, "regions changed on a round trip");
}

// The market reads offer lists in two steps (count, then decode into place)
// and the price look-ups read SKUs and prices alone: both must agree with
// reading the list at once.
void Offers(std::string_view text) {
  auto offers = models::DecodeOffers(text);
  if (auto count = models::CountOffers(text)) {
    std::vector<models::Offer> parts(*count);
    auto into = models::DecodeOffersInto(text, parts);
    fuzz::Check(into.has_value() == offers.has_value(), "a counted list decodes differently");
    fuzz::Check(!offers || parts == *offers, "a counted list decoded other offers");
  } else {
    fuzz::Check(!offers, "a list that decodes cannot be counted");
  }
  if (!offers) {
    return;
  }
  auto prices = models::DecodeOfferPrices(text);
  fuzz::Check(prices && prices->size() == offers->size(), "prices of a good list do not read");
  for (size_t i = 0; prices && i < prices->size(); ++i) {
    fuzz::Check((*prices)[i].ProviderSKU == (*offers)[i].ProviderSKU &&
                    (*prices)[i].PricePerHour == (*offers)[i].PricePerHour,
                "prices read alone differ");
  }
  auto again = models::DecodeOffers(models::EncodeOffers(*offers));
  fuzz::Check(again && *again == *offers, "offers changed on a round trip");
}

void Guess(std::string_view text) {
  auto guess = geo::DecodeGuess(text);
  if (!guess) {
    return;
  }
  auto encoded = geo::EncodeGuess(*guess);
  fuzz::Check(encoded.has_value(), "a decoded guess does not encode");
  auto again = geo::DecodeGuess(*encoded);
  fuzz::Check(again && *again == *guess, "a guess changed on a round trip");
}

void Overrides(std::string_view text) {
  auto set = geo::parseOverrides(text);
  fuzz::Check(!set.error || set.lookup.empty(), "overrides kept entries of a failed parse");
}

void AzurePrices(std::string_view text) {
  auto prices = cloud::DecodeAzurePrices(text);
  if (!prices) {
    return;
  }
  auto again = cloud::DecodeAzurePrices(cloud::EncodeAzurePrices(*prices));
  fuzz::Check(again && *again == *prices, "Azure prices changed on a round trip");
}

void GCPPriceFile(std::string_view text) {
  {
    std::ofstream out(gPriceFile, std::ios::binary | std::ios::trunc);
    out << text;
  }
  auto fetch = cloud::loadGCPPricingCache(gPriceFile);
  if (fetch.error) {
    return;
  }
  cloud::saveGCPPricingCache(gPriceFile, fetch.rates);
  auto again = cloud::loadGCPPricingCache(gPriceFile);
  fuzz::Check(!again.error && again.rates == fetch.rates, "GCP rates changed on a round trip");
}

using Reader = void (*)(std::string_view);
constexpr Reader kReaders[] = {Regions, Offers, Guess, Overrides, AzurePrices, GCPPriceFile};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPriceFile = fuzz::UsePrivateConfigDir() / "gcp_pricing_cache.json";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  kReaders[data[0] % std::size(kReaders)](fuzz::AsText(data + 1, size - 1));
  return 0;
}
