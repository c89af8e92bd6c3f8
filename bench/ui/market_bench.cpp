// The market page with 100,000 offers (170 regions of about 590 offers, as
// the store holds them after a full fetch):
// - a keystroke in FIND (or any filter change) re-filters, re-sorts and
//   redraws the 200x60 page (goal: under 16 ms, one frame);
// - a new sort key on data never sorted by it (the first "s" press);
// - opening the market: reading the rows from the store, decoding them and
//   the first table on screen (goal: under 250 ms), with the resident memory
//   afterwards (goal: under 250 MB) as a counter;
// - decoding the rows alone, on one thread and on two;
// - a fresh fetch whose every region call takes 0.2 s (as the simulator's
//   delay would): one call per provider at a time makes the provider with the
//   most regions the bound (goal: within 15 % of it).
// Run: cmake --preset linux-release && cmake --build --preset linux-release
//      --target market_bench && build/linux-release/bench/ui/market_bench
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "db/db.h"
#include "geo/cluster.h"
#include "platform/env.h"
#include "platform/files.h"
#include "tui/application.h"
#include "ui/market.h"

namespace skerrymoor::ui {
namespace {

constexpr int kRegions = 170;
constexpr int kOffersPerRegion = 590;  // 100,300 in all

class NullTerminal final : public tui::Terminal {
 public:
  common::Status Init() override { return common::Ok(); }
  void Fini() override {}
  tui::Size GetSize() override { return {200, 60}; }
  common::Status Write(std::string_view) override { return common::Ok(); }
  std::vector<tui::Event> Poll(std::chrono::milliseconds) override { return {}; }
  void Interrupt() override {}
};

std::vector<models::Offer> RegionOffers(int region) {
  const auto& row = geo::RegionMappings()[static_cast<size_t>(region)];
  std::vector<models::Offer> out;
  for (int i = 0; i < kOffersPerRegion; ++i) {
    models::Offer o;
    o.Cloud = row.Cloud;
    o.Region.Cloud = row.Cloud;
    o.Region.ID = row.Region;
    o.Region.Name = row.Region;
    o.Region.GeoCity = row.Anchor;
    o.Region.Latitude = row.Lat;
    o.Region.Longitude = row.Lon;
    o.ProviderSKU = fmt::format("family{}-size{}-v{}", i % 37, i % 16, i % 5);
    o.VCPU = 1 << (i % 7);
    o.RAMGb = 0.5 * (1 + i % 128);
    o.Arch = i % 3 ? "x86" : "arm";
    o.Perf = i % 2 ? "shared" : "dedicated";
    o.DiskType = "ssd";
    o.DiskGb = 20 + i % 300;
    o.PricePerHour = (i % 11 == 0) ? 0 : 0.004 * (1 + (i * 7919 + region * 31) % 2000);
    o.SpotPricePerHour = o.PricePerHour / 3;
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<models::Offer> AllOffers() {
  std::vector<models::Offer> all;
  for (int r = 0; r < kRegions; ++r) {
    auto part = RegionOffers(r);
    std::move(part.begin(), part.end(), std::back_inserter(all));
  }
  return all;
}

double ResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) {
      std::istringstream in(line.substr(6));
      double kb = 0;
      in >> kb;
      return kb / 1024.0;
    }
  }
  return 0;
}

// A market page on a 200x60 screen driven without a loop (the calling
// thread is the loop), with no providers.
struct Page {
  Page() {
    auto term = std::make_unique<NullTerminal>();
    app = std::make_unique<tui::Application>(std::move(term));
    MarketOptions options;
    options.app = app.get();
    options.prefetchOnly = true;  // builds the page without starting a fetch
    view = NewMarketViewWithSources(options, {}, kRegionTimeLimit);
    root = view->GetView();
    app->SetRoot(root, true);
    app->HandleEvent(tui::Event::Resize(200, 60));
    app->SetFocus(view->Table());
  }
  void Key(tui::KeyEvent k) { app->HandleEvent(tui::Event::FromKey(k)); }
  std::unique_ptr<tui::Application> app;
  std::shared_ptr<MarketView> view;
  tui::PrimitivePtr root;
};

void BM_MarketFindKeystroke100k(benchmark::State& state) {
  auto dir = platform::TempDir::Create("market-bench-");
  platform::ScopedEnv appdata("APPDATA", dir->Path().string());
  Page page;
  page.view->setOffers(AllOffers(), std::chrono::system_clock::now());
  page.Key(tui::KeyEvent::Rune('/'));
  page.Key(tui::KeyEvent::Rune('s'));  // "s": most offers still pass
  bool add = true;
  for (auto _ : state) {
    page.Key(add ? tui::KeyEvent::Rune('i') : tui::KeyEvent::Of(tui::Key::kBackspace));
    add = !add;
  }
  state.counters["offers"] = static_cast<double>(page.view->Offers().size());
}
BENCHMARK(BM_MarketFindKeystroke100k)->Unit(benchmark::kMillisecond);

void BM_MarketCloudChoice100k(benchmark::State& state) {
  auto dir = platform::TempDir::Create("market-bench-");
  platform::ScopedEnv appdata("APPDATA", dir->Path().string());
  Page page;
  page.view->setOffers(AllOffers(), std::chrono::system_clock::now());
  int option = 0;
  for (auto _ : state) {
    option = (option + 1) % 6;
    page.view->CloudFilter()->SetCurrentOption(option);
    page.app->Draw();
  }
}
BENCHMARK(BM_MarketCloudChoice100k)->Unit(benchmark::kMillisecond);

void BM_MarketNewSortKey100k(benchmark::State& state) {
  const auto offers = AllOffers();
  const auto clusters = buildClusters(offers);
  const MarketFilters none;
  int key = 0;
  for (auto _ : state) {
    state.PauseTiming();
    OfferIndex index(offers, clusters);
    key = (key + 1) % kSortKeyCount;
    state.ResumeTiming();
    benchmark::DoNotOptimize(index.Select(none, key, false));
  }
}
BENCHMARK(BM_MarketNewSortKey100k)->Unit(benchmark::kMillisecond);

// 170 store rows of about 590 offers each.
struct Store {
  Store() {
    dir.emplace(std::move(*platform::TempDir::Create("market-bench-")));
    db = std::move(*db::DB::New(dir->Path() / "skerrymoor.db"));
    for (int r = 0; r < kRegions; ++r) {
      const auto& row = geo::RegionMappings()[static_cast<size_t>(r)];
      bytes += models::EncodeOffers(RegionOffers(r)).size();
      (void)db->SetCache(fmt::format("{}:offers:{}", row.Cloud, row.Region),
                         models::EncodeOffers(RegionOffers(r)));
    }
  }
  std::optional<platform::TempDir> dir;
  std::unique_ptr<db::DB> db;
  size_t bytes = 0;
};

void BM_MarketOpenFromStore100k(benchmark::State& state) {
  platform::ScopedEnv appdata("APPDATA",
                              platform::TempDir::Create("market-bench-")->Path().string());
  Store store;
  double rss = 0;
  using Clock = std::chrono::steady_clock;
  Clock::duration read{}, decode{}, show{};
  for (auto _ : state) {
    Page page;
    const auto t0 = Clock::now();
    auto caches = store.db->GetAllOfferCaches();
    const auto t1 = Clock::now();
    auto offers = DecodeOfferRows(caches->entries, 2);
    const auto t2 = Clock::now();
    page.view->setOffers(std::move(offers), caches->oldest);
    page.app->Draw();
    const auto t3 = Clock::now();
    read += t1 - t0;
    decode += t2 - t1;
    show += t3 - t2;
    rss = std::max(rss, ResidentMB());
  }
  auto perRunMs = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["json_mb"] = static_cast<double>(store.bytes) / 1e6;
  state.counters["rss_mb"] = rss;
  // Where the time goes: reading the rows, decoding them, the first table.
  state.counters["read_ms"] = perRunMs(read);
  state.counters["decode_ms"] = perRunMs(decode);
  state.counters["show_ms"] = perRunMs(show);
}
BENCHMARK(BM_MarketOpenFromStore100k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DecodeOfferRows100k(benchmark::State& state) {
  Store store;
  auto caches = store.db->GetAllOfferCaches();
  for (auto _ : state) {
    auto offers = DecodeOfferRows(caches->entries, static_cast<unsigned>(state.range(0)));
    benchmark::DoNotOptimize(offers.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(store.bytes));
}
BENCHMARK(BM_DecodeOfferRows100k)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Region counts of the five providers as the simulator lists them, more or less.
constexpr std::pair<const char*, int> kFetchProviders[] = {
    {"azure", 30}, {"gcp", 40}, {"hetzner", 5}, {"aws", 17}, {"vultr", 32}};
constexpr auto kCallTime = std::chrono::milliseconds(200);

void BM_FreshFetchAgainstItsBound(benchmark::State& state) {
  std::vector<OfferSource> sources;
  int most = 0;
  for (const auto& [cloud, regions] : kFetchProviders) {
    most = std::max(most, regions);
    OfferSource s;
    s.name = cloud;
    s.cloud = cloud;
    s.usable = [] { return true; };
    s.getRegions = [cloud = std::string(cloud),
                    n = regions]() -> common::Result<std::vector<models::Region>> {
      std::vector<models::Region> list;
      for (int i = 0; i < n; ++i) {
        models::Region r;
        r.Cloud = cloud;
        r.ID = fmt::format("{}-region-{}", cloud, i);
        list.push_back(std::move(r));
      }
      return list;
    };
    s.listOffers = [](const std::string& region,
                      bool) -> common::Result<std::vector<models::Offer>> {
      std::this_thread::sleep_for(kCallTime);
      models::Offer o;
      o.ProviderSKU = region;
      return std::vector<models::Offer>{o};
    };
    sources.push_back(std::move(s));
  }
  const double bound = std::chrono::duration<double>(kCallTime).count() * most;
  double took = 0;
  for (auto _ : state) {
    MarketOptions options;
    options.prefetchOnly = true;  // no page: the fetch alone
    auto view = NewMarketViewWithSources(options, sources, kRegionTimeLimit);
    const auto start = std::chrono::steady_clock::now();
    FetchFreshOffers(view->Core());
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["bound_s"] = bound;
  state.counters["took_s"] = took;
  state.counters["over_bound_pct"] = 100.0 * (took / bound - 1.0);
}
BENCHMARK(BM_FreshFetchAgainstItsBound)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace skerrymoor::ui

BENCHMARK_MAIN();
