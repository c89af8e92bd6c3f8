// Many tasks place regions at once (the market's workers and the adapters);
// run under the thread sanitizer preset as well.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "db/db.h"
#include "geo/cluster.h"
#include "geo/guess.h"
#include "geo/overrides.h"
#include "geo/regions.h"
#include "platform/files.h"

namespace skerrymoor::geo {
namespace {

// Number of threads RunTogether starts; each one waits until all of them have checked in.
constexpr int kThreads = 8;

// A cloud and region with the guess every thread expects for it.
struct Probe {
  const char* cloud;
  const char* region;
  Guess want;
};

// Mixes seed hits with heuristic results (gcp us-west9 by the us- rule, vultr ewr by the
// fallback); threads pick probes by (t + i) mod 6, so different threads ask for different regions
// at the same moment.
const Probe kProbes[] = {
    {"azure", "uksouth", {"London", 51.5072, -0.1276}},
    {"azure", "centralindia", {"Pune", 18.5204, 73.8567}},
    {"gcp", "us-west1", {"San Jose", 37.3382, -121.8863}},
    {"gcp", "us-west9", {"Des Moines", 41.5868, -93.625}},
    {"hetzner", "fsn1", {"Falkenstein", 50.47, 12.37}},
    {"vultr", "ewr", {"Frankfurt", 50.1109, 8.6821}},
};

// Every thread starts at once so that the first use of the seed is contended
// (each test runs in a fresh process under CTest).
void RunTogether(const std::function<void(int)>& body) {
  // Start barrier: each thread adds one, then yields until the counter reads kThreads, so no body
  // runs before every thread exists.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
        std::this_thread::yield();
      }
      // body is captured by reference, which holds because every thread is joined before
      // RunTogether returns.
      body(t);
    });
  }
  for (auto& th : threads) {
    th.join();
  }
}

// With a null store only the seed and the heuristic can answer; all 8 × 50 calls must match.
TEST(GeoConcurrencyTest, GetOrGuessWithoutStoreFromManyThreads) {
  std::atomic<int> wrong{0};
  RunTogether([&](int t) {
    for (int i = 0; i < 50; ++i) {
      const Probe& p = kProbes[(t + i) % std::size(kProbes)];
      if (GetOrGuess(nullptr, p.cloud, p.region, p.region) != p.want) {
        wrong.fetch_add(1);
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

TEST(GeoConcurrencyTest, GetOrGuessAndApplyOverridesSharingOneStore) {
  auto dir = platform::TempDir::Create("geo-race");
  ASSERT_TRUE(dir);
  auto store = db::DB::New(dir->Path() / "skerrymoor.db");
  ASSERT_TRUE(store) << store.error().Message();
  db::DB* db = store->get();

  std::atomic<int> wrong{0};
  RunTogether([&](int t) {
    // Thread 0 applies the overrides while the others read and write guesses in the same database,
    // so each guess must be right whether or not the overrides have landed yet.
    if (t == 0) {
      if (!ApplyOverrides(db)) {
        wrong.fetch_add(1);
      }
    }
    for (int i = 0; i < 30; ++i) {
      const Probe& p = kProbes[(t + i) % std::size(kProbes)];
      if (GetOrGuess(db, p.cloud, p.region, p.region) != p.want) {
        wrong.fetch_add(1);
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  // A marker cache entry is expected once the overrides have been applied.
  EXPECT_TRUE(db->GetCache("geo:overrides:applied:2025-12-24-geo-seed-2"));
  (void)db->Close();
}

// The expected clusters are computed once on the main thread before any thread starts, then
// compared by value.
TEST(GeoConcurrencyTest, TablesAndClusteringFromManyThreads) {
  std::vector<models::Region> regions;
  for (const auto& p : kProbes) {
    models::Region r;
    r.Cloud = p.cloud;
    r.ID = p.region;
    r.Latitude = p.want.Lat;
    r.Longitude = p.want.Lon;
    regions.push_back(r);
  }
  const auto want = ClusterByAnchors(regions);
  std::atomic<int> wrong{0};
  RunTogether([&](int) {
    for (int i = 0; i < 20; ++i) {
      if (ClusterByAnchors(regions) != want) {
        wrong.fetch_add(1);
      }
      if (RegionLabel("azure", "uksouth") != "London, UK") {
        wrong.fetch_add(1);
      }
      if (!IsMetaLocation("azure", "global")) {
        wrong.fetch_add(1);
      }
      if (FindRegionMapping("vultr", "ord") == nullptr) {
        wrong.fetch_add(1);
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace skerrymoor::geo
