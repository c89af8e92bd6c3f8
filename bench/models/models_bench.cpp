// Decoding speed of a large cached offer list (the market reads every region's list).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "models/models.h"

namespace {

// Builds 10,000 offers whose fields cycle with the index and encodes them once. There are 60
// region IDs, but every SKU is different. For example, i = 65 gives region "eastus5", SKU
// "Standard_D65s_v5", 3 vCPU, 8 GB RAM, dedicated, price 0.6864 and spot 0.004.
std::string TenThousandOffers() {
  std::vector<skerrymoor::models::Offer> offers;
  offers.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    skerrymoor::models::Offer o;
    o.Cloud = "azure";
    o.Region = {.ID = "eastus" + std::to_string(i % 60),
                .Cloud = "azure",
                .Name = "East US",
                .GeoCity = "Virginia",
                .Latitude = 37.37,
                .Longitude = -79.82};
    o.ProviderSKU = "Standard_D" + std::to_string(i) + "s_v5";
    o.VCPU = 2 + i % 64;
    o.Arch = "x86";
    o.Perf = i % 2 == 0 ? "shared" : "dedicated";
    o.RAMGb = 4.0 * (1 + i % 32);
    o.DiskType = "ssd";
    o.PricePerHour = 0.0104 * (1 + i % 100);
    o.SpotPricePerHour = 0.002 * (i % 7);
    offers.push_back(std::move(o));
  }
  return skerrymoor::models::EncodeOffers(offers);
}

void BM_DecodeOffers10k(benchmark::State& state) {
  // Encoding happens before the timed loop, so each iteration measures only decoding of the same
  // string.
  const std::string json = TenThousandOffers();
  for (auto _ : state) {
    auto offers = skerrymoor::models::DecodeOffers(json);
    // A failed or short decode stops the run with an error instead of reporting a misleadingly
    // fast time.
    if (!offers || offers->size() != 10000) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(offers->data());
  }
  // Bytes processed are iterations times the JSON length, so the report shows decode throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(json.size()));
}
BENCHMARK(BM_DecodeOffers10k)->Unit(benchmark::kMillisecond);

void BM_EncodeOffers10k(benchmark::State& state) {
  const std::string json = TenThousandOffers();
  // The input comes from one decode outside the loop, so the loop times only EncodeOffers on an
  // already built vector.
  auto offers = *skerrymoor::models::DecodeOffers(json);
  for (auto _ : state) {
    benchmark::DoNotOptimize(skerrymoor::models::EncodeOffers(offers));
  }
}
BENCHMARK(BM_EncodeOffers10k)->Unit(benchmark::kMillisecond);

}  // namespace
