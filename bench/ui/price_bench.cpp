// Price look-ups of one box refresh: 50 boxes against 100,000 cached offers
// (170 offer lists of five clouds; goal: under 50 ms in all). "Cold" is the
// first refresh after the boxes' clouds' offer lists were written, when their
// price indexes are built again; "warm" is every refresh after that.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "models/models.h"
#include "platform/files.h"

namespace skerrymoor::db {
namespace {

constexpr const char* kClouds[] = {"azure", "gcp", "hetzner", "aws", "vultr"};
constexpr int kRegionsPerCloud = 34;
constexpr int kOffersPerRegion = 100000 / (5 * kRegionsPerCloud);

std::string RegionOffers(const char* cloud, int region) {
  std::vector<models::Offer> offers;
  offers.reserve(kOffersPerRegion);
  for (int i = 0; i < kOffersPerRegion; ++i) {
    models::Offer o;
    o.Cloud = cloud;
    o.Region = {.ID = fmt::format("region-{}", region), .Cloud = cloud, .Name = "Somewhere"};
    o.ProviderSKU = fmt::format("size-{}-{}", region, i);
    o.VCPU = 2 + i % 64;
    o.RAMGb = 4.0 * (1 + i % 32);
    o.PricePerHour = 0.0104 * (1 + i % 100);
    offers.push_back(std::move(o));
  }
  return models::EncodeOffers(offers);
}

struct Store {
  Store() : dir_(std::move(*platform::TempDir::Create("price-bench-"))) {
    db = std::move(*DB::New(dir_.Path() / "store.db"));
    for (const char* cloud : kClouds) {
      for (int r = 0; r < kRegionsPerCloud; ++r) {
        (void)db->SetCache(fmt::format("{}:offers:region-{}", cloud, r), RegionOffers(cloud, r));
      }
    }
  }
  platform::TempDir dir_;  // outlives the store in it
  std::unique_ptr<DB> db;
};

// The clouds whose listings ask for prices: half the boxes on each.
double Refresh(DB& db) {
  double sum = 0;
  for (int box = 0; box < 50; ++box) {
    const char* cloud = box % 2 == 0 ? "azure" : "gcp";
    sum += db.GetPriceForSKU(cloud, fmt::format("size-{}-{}", box % kRegionsPerCloud, box));
  }
  return sum;
}

// After a market fetch: a list of each cloud the boxes are on was written, so
// both indexes are built again.
void BM_RefreshPricesCold(benchmark::State& state) {
  Store store;
  const std::string azure = RegionOffers("azure", 0);
  const std::string gcp = RegionOffers("gcp", 0);
  for (auto _ : state) {
    state.PauseTiming();
    (void)store.db->SetCache("azure:offers:region-0", azure);
    (void)store.db->SetCache("gcp:offers:region-0", gcp);
    state.ResumeTiming();
    benchmark::DoNotOptimize(Refresh(*store.db));
  }
}
BENCHMARK(BM_RefreshPricesCold)->Unit(benchmark::kMillisecond);

void BM_RefreshPricesWarm(benchmark::State& state) {
  Store store;
  Refresh(*store.db);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Refresh(*store.db));
  }
}
BENCHMARK(BM_RefreshPricesWarm)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace skerrymoor::db

BENCHMARK_MAIN();
