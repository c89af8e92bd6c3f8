/*
 * Tests how the market decodes its cached offer rows and how a MarketView fetches, holds back,
 * shows and logs offers from fake providers. FakeOfferClouds is shared state that records each
 * region call, with its freshness flag and how many calls of one cloud overlap. Sources turns it
 * into OfferSource lambdas that read it under its mutex. The MarketViewTest fixture runs a
 * RunningApp whose loop thread builds and reads the view, and the helpers hop onto that loop
 * through OnLoop. A test sets regions and answers before Open, and must release any blocked answer
 * before TearDown, which waits until every started call has returned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <future>
#include <map>
#include <mutex>

#include "activitylog/activitylog.h"
#include "db/db.h"
#include "platform/env.h"
#include "platform/files.h"
#include "running_app.h"
#include "tui/pages.h"
#include "ui/market.h"
#include "ui/theme.h"
#include "ui_fixture.h"

namespace skerrymoor::ui {
namespace {

using namespace std::chrono_literals;
using models::Offer;
using OffersResult = common::Result<std::vector<Offer>>;

// Builds an offer whose Region.Cloud matches Cloud, with 4 GB RAM, shared perf and x86 fixed, so
// tests that compare whole offers with == differ only in the arguments given here.
Offer MakeViewOffer(std::string cloud, std::string region, std::string sku, double price = 0.1,
                    long long vcpu = 2) {
  Offer o;
  o.Cloud = cloud;
  o.Region.Cloud = cloud;
  o.Region.ID = std::move(region);
  o.ProviderSKU = std::move(sku);
  o.VCPU = vcpu;
  o.RAMGb = 4;
  o.PricePerHour = price;
  o.Perf = "shared";
  o.Arch = "x86";
  return o;
}

// The store's rows as the market reads them: a row that is no offer list,
// or that fails halfway through, is left out whole; the others keep their
// order (by key), on one thread as on several.
TEST(DecodeOfferRowsTest, RowsThatFailAreLeftOutWhole) {
  // Only rows a and f decode whole. b breaks at a string VCPU after a good first element, c is not
  // valid JSON, d is null rather than a list, g has text after the list, and e is an empty list
  // that adds nothing. The expected result is therefore a1, a2, f1, in key order.
  const std::map<std::string, std::string> rows = {
      {"aws:offers:a",
       models::EncodeOffers({MakeViewOffer("aws", "a", "a1"), MakeViewOffer("aws", "a", "a2")})},
      {"aws:offers:b", R"([{"ProviderSKU":"b1"},{"VCPU":"two"}])"},
      {"aws:offers:c", "{"},
      {"aws:offers:d", "null"},
      {"aws:offers:e", "[]"},
      {"aws:offers:f", models::EncodeOffers({MakeViewOffer("aws", "f", "f1")})},
      {"aws:offers:g", R"([{"ProviderSKU":"g1"}] trailing)"},
  };
  // Each thread count must give the same order, so splitting the rows among workers cannot reorder
  // keys.
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    std::vector<std::string> skus;
    for (const auto& o : DecodeOfferRows(rows, threads)) {
      skus.push_back(o.ProviderSKU);
    }
    EXPECT_EQ(skus, (std::vector<std::string>{"a1", "a2", "f1"}));
  }
  // Index 2 is f1, after a1 and a2. Comparing the whole offer checks that every field survives
  // encoding and decoding, not only the SKU.
  EXPECT_EQ(DecodeOfferRows(rows, 2)[2], MakeViewOffer("aws", "f", "f1"));
}

// Fake providers. Everything the detached region calls touch is held by
// shared pointers, so a call that outlives its test harms nothing.
struct FakeOfferClouds {
  // Guards every field below, because listOffers runs on fetch threads while the test thread reads
  // calls and counts.
  std::mutex mu;
  std::condition_variable cv;
  // cloud -> its regions, in order
  std::vector<std::pair<std::string, std::vector<std::string>>> regions;
  // cloud/region -> the answer (default: one offer named after the region)
  std::map<std::string, std::function<OffersResult()>> answers;
  std::map<std::string, int> inFlight;              // per cloud
  int maxInFlight = 0;                              // the most calls of one cloud at once
  int running = 0;                                  // calls not finished yet
  std::vector<std::pair<std::string, bool>> calls;  // cloud/region, fresh

  // Returns once every call that has entered listOffers has returned; the notify_all in listOffers
  // wakes it. A test whose answer is still blocked on a promise hangs here.
  void WaitIdle() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return running == 0; });
  }
};

// Makes one source per cloud, in the order of fake->regions. Each lambda holds the shared_ptr, so
// a call that outlives the fixture still has its fake.
std::vector<OfferSource> Sources(const std::shared_ptr<FakeOfferClouds>& fake) {
  std::vector<OfferSource> out;
  for (const auto& [cloud, regions] : fake->regions) {
    OfferSource s;
    s.name = cloud;
    s.cloud = cloud;
    s.usable = [] { return true; };
    // Reads the region list under the lock when it is called, not when Sources runs. A cloud with
    // no entry gets an empty list.
    s.getRegions = [fake, cloud = cloud]() -> common::Result<std::vector<models::Region>> {
      std::vector<models::Region> list;
      std::lock_guard lock(fake->mu);
      for (const auto& [c, ids] : fake->regions) {
        if (c != cloud) {
          continue;
        }
        for (const auto& id : ids) {
          models::Region r;
          r.Cloud = cloud;
          r.ID = id;
          list.push_back(r);
        }
      }
      return list;
    };
    // Records the call and bumps the counters under the lock, then runs the answer. With no answer
    // set, it returns one offer whose SKU is the region name.
    s.listOffers = [fake, cloud = cloud](const std::string& region, bool fresh) -> OffersResult {
      std::function<OffersResult()> answer;
      {
        std::lock_guard lock(fake->mu);
        fake->calls.emplace_back(cloud + "/" + region, fresh);
        // The comparison sees the count after the increment: a second overlapping gcp call raises
        // inFlight["gcp"] to 2, and maxInFlight with it.
        fake->maxInFlight = std::max(fake->maxInFlight, ++fake->inFlight[cloud]);
        ++fake->running;
        if (auto it = fake->answers.find(cloud + "/" + region); it != fake->answers.end()) {
          answer = it->second;
        }
      }
      // The answer runs without the lock, so an answer blocked on a promise stalls neither other
      // clouds nor the test's reads of calls.
      OffersResult r = answer
                           ? answer()
                           : OffersResult(std::vector<Offer>{MakeViewOffer(cloud, region, region)});
      // Counters drop and waiters are woken only after the answer has returned, so running reaches
      // zero only when every entered call is done.
      std::lock_guard lock(fake->mu);
      --fake->inFlight[cloud];
      --fake->running;
      fake->cv.notify_all();
      return r;
    };
    out.push_back(std::move(s));
  }
  return out;
}

class MarketViewTest : public ConfigDirTest {
 protected:
  void SetUp() override {
    ConfigDirTest::SetUp();
    InitTheme("dark");
    // A main page sits under the market, so adding "market" later stacks it on top.
    pages_->AddPage("main", std::make_shared<tui::Box>(), true, true);
    app_.Start(pages_);
  }
  void TearDown() override {
    // The view is dropped on the loop thread, where Open built it. WaitIdle comes before Stop so
    // no fake call is still running when the app ends.
    app_.OnLoop([&] { view_.reset(); });
    fake_->WaitIdle();
    app_.Stop();
    ConfigDirTest::TearDown();
  }

  // Builds the view on the loop from fake_ as it stands now, so regions and answers must already
  // be set. limit is the time a region call may take before the view stops waiting for it. withDB
  // passes the store filled by SeedCache, and nullptr otherwise.
  void Open(std::chrono::milliseconds limit = 5s, bool withDB = false) {
    MarketOptions options;
    options.app = &app_.App();
    options.pages = pages_;
    options.db = withDB ? db_.get() : nullptr;
    options.onClose = [this] { closed_ = true; };
    options.onRentOffer = [this](const Offer& o) { rented_.push_back(o); };
    app_.OnLoop([&] {
      view_ = NewMarketViewWithSources(options, Sources(fake_), limit);
      pages_->AddPage("market", view_->GetView(), true, true);
      // The table takes focus, so keys pressed later reach its key handling first.
      app_.App().SetFocus(view_->Table());
    });
  }
  // Opens with no providers and waits until that empty fetch has ended.
  void OpenSettled() {
    // With no providers there is nothing to ask, so the fetch ends at once with the empty-table
    // text.
    Open();
    ASSERT_TRUE(app_.WaitForScreen("(no offers found)"));
  }
  // Waits until the fetch has set the data (pending or on screen).
  bool WaitView(const std::function<bool(MarketView&)>& pred) {
    // Checks view_ first, because a poll may run before Open has set it.
    return app_.WaitFor([&] { return view_ && pred(*view_); });
  }
  std::string Bar() {
    std::string text;
    app_.OnLoop([&] { text = view_->CurrencyBar()->GetText(); });
    return text;
  }
  std::vector<std::string> VisibleSKUs() {
    std::vector<std::string> out;
    app_.OnLoop([&] {
      for (const auto& o : view_->Visible()) {
        out.push_back(o.ProviderSKU);
      }
    });
    return out;
  }
  // Builds a failure message with the view's offer count, bar text and SKUs, then every region
  // call made so far.
  std::string DebugState() {
    std::string out;
    app_.OnLoop([&] {
      out = fmt::format("offers={} bar={}", view_->Offers().size(), Bar());
      for (const auto& o : view_->Offers()) {
        out += " " + o.ProviderSKU;
      }
    });
    std::lock_guard lock(fake_->mu);
    for (const auto& [c, f] : fake_->calls) {
      out += " call:" + c;
    }
    return out;
  }
  void Key(char32_t c) { app_.Press(tui::KeyEvent::Rune(c)); }
  // Opens an in-memory store on first use, then writes the encoded offers under key, a name in the
  // cloud:offers:region form that DecodeOfferRows reads.
  void SeedCache(const std::string& key, const std::vector<Offer>& offers) {
    if (!db_) {
      auto db = db::DB::New(":memory:");
      ASSERT_TRUE(db);
      db_ = std::move(*db);
    }
    ASSERT_TRUE(db_->SetCache(key, models::EncodeOffers(offers)));
  }

  RunningApp app_{200, 40};
  std::shared_ptr<tui::Pages> pages_ = std::make_shared<tui::Pages>();
  // Shared so that calls still running after a test keep the fake alive.
  std::shared_ptr<FakeOfferClouds> fake_ = std::make_shared<FakeOfferClouds>();
  std::unique_ptr<db::DB> db_;
  std::shared_ptr<MarketView> view_;
  bool closed_ = false;
  std::vector<Offer> rented_;
};

// Two clouds with three regions in all, each answering its default single offer, give three
// offers.
TEST_F(MarketViewTest, LiveLoadingIntoAnEmptyViewShowsEveryRegion) {
  fake_->regions = {{"gcp", {"europe-west4", "us-east1"}}, {"hetzner", {"fsn1"}}};
  Open();
  ASSERT_TRUE(WaitView([](MarketView& v) { return v.Offers().size() == 3; }));
  // Waiting for idle lets calls be read without the lock, since no fetch thread writes them any
  // more.
  fake_->WaitIdle();
  ASSERT_TRUE(app_.WaitForScreen("Data current as of"));
  EXPECT_EQ(VisibleSKUs().size(), 3u);
  // The first fetch of a view reads fresh.
  for (const auto& [call, fresh] : fake_->calls) {
    EXPECT_TRUE(fresh) << call;
  }
}

// Seeded cache rows show at once. The three live offers are held back as pending, and the bar
// names them, until r swaps them in.
TEST_F(MarketViewTest, CachedDataWaitsForRThenTheFreshDataShows) {
  SeedCache("aws:offers:us-east-1", {MakeViewOffer("aws", "us-east-1", "cached-1"),
                                     MakeViewOffer("aws", "us-east-1", "cached-2")});
  fake_->regions = {{"gcp", {"europe-west4", "us-east1", "asia-northeast1"}}};
  Open(5s, true);
  ASSERT_TRUE(WaitView([](MarketView& v) { return v.PendingCount() == 3; }));
  EXPECT_EQ(VisibleSKUs(), (std::vector<std::string>{"cached-1", "cached-2"}));
  EXPECT_NE(Bar().find("New data available (3 offers)"), std::string::npos) << Bar();
  EXPECT_NE(Bar().find("Data current as of"), std::string::npos);
  // After r, the three gcp offers replace the cached two and the note goes.
  Key('r');
  EXPECT_EQ(VisibleSKUs().size(), 3u);
  EXPECT_EQ(Bar().find("New data available"), std::string::npos) << Bar();
}

// When every region errors, the bar reports that no region answered and the cached row stays.
TEST_F(MarketViewTest, EveryRegionFailingKeepsTheCachedData) {
  SeedCache("aws:offers:us-east-1", {MakeViewOffer("aws", "us-east-1", "cached")});
  fake_->regions = {{"gcp", {"a", "b"}}};
  fake_->answers["gcp/a"] = [] { return OffersResult(std::unexpected(common::Error("boom"))); };
  fake_->answers["gcp/b"] = [] { return OffersResult(std::unexpected(common::Error("boom"))); };
  Open(5s, true);
  ASSERT_TRUE(app_.WaitForScreen("Refresh failed: no region answered"));
  EXPECT_EQ(VisibleSKUs(), std::vector<std::string>{"cached"});
}

// An empty list with no error counts as a real answer, so it replaces the cache and no failure is
// shown.
TEST_F(MarketViewTest, AnEmptyResultWithoutErrorsReplacesTheCachedData) {
  SeedCache("aws:offers:us-east-1", {MakeViewOffer("aws", "us-east-1", "cached")});
  fake_->regions = {{"gcp", {"a"}}};
  fake_->answers["gcp/a"] = [] { return OffersResult(std::vector<Offer>{}); };
  Open(5s, true);
  ASSERT_TRUE(app_.WaitForScreen("(no offers found)"));
  EXPECT_TRUE(VisibleSKUs().empty());
  EXPECT_EQ(Bar().find("Refresh failed"), std::string::npos);
}

// gcp/slow blocks past the 2 s limit while aws answers. The view moves on without it, and the
// blocked call still returns once released.
TEST_F(MarketViewTest, ASlowRegionTimesOutWhileTheOthersArriveAndItsCallStillEnds) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  fake_->regions = {{"gcp", {"slow", "quick"}}, {"aws", {"us-east-1"}}};
  fake_->answers["gcp/slow"] = [released, finished] {
    released.wait();
    finished->store(true);
    return OffersResult(std::vector<Offer>{MakeViewOffer("gcp", "slow", "late")});
  };
  Open(2s);
  // gcp/quick may run before gcp/slow takes the provider's lock, or wait behind
  // it and time out too; either way aws arrives and the slow region does not.
  auto arrived = [](MarketView& v, const std::string& sku) {
    return std::ranges::any_of(v.Offers(), [&](const Offer& o) { return o.ProviderSKU == sku; });
  };
  ASSERT_TRUE(WaitView([&](MarketView& v) { return arrived(v, "us-east-1"); })) << DebugState();
  ASSERT_TRUE(app_.WaitForScreen("Data current as of")) << DebugState();
  app_.OnLoop([&] { EXPECT_FALSE(arrived(*view_, "late")) << DebugState(); });
  // The timed-out call is still inside its answer, so the view stopped waiting without ending it.
  EXPECT_FALSE(finished->load());
  release->set_value();
  // The call past its limit still ends once its tool call does.
  ASSERT_TRUE(app_.WaitFor([&] { return finished->load(); }));
  fake_->WaitIdle();
  // A maximum of 1 shows gcp/quick never ran beside the still-blocked gcp/slow.
  EXPECT_EQ(fake_->maxInFlight, 1);
}

TEST_F(MarketViewTest, LeavingThePageNeverWaitsForARegionCall) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto started = std::make_shared<std::promise<void>>();
  fake_->regions = {{"gcp", {"slow"}}};
  fake_->answers["gcp/slow"] = [released, started] {
    started->set_value();
    released.wait();
    return OffersResult(std::vector<Offer>{MakeViewOffer("gcp", "slow", "late")});
  };
  Open();
  // Waiting for started makes sure the view is dropped while its call is blocked, not before the
  // call begins.
  started->get_future().wait();
  // If destruction waited for the call, this would never return.
  app_.OnLoop([&] { view_.reset(); });
  release->set_value();
  fake_->WaitIdle();
  // Settle lets the loop run whatever the finished call left queued after the view is gone.
  app_.Settle();
}

// At the quit a fetch under way asks for no further region: only the regions
// its workers had taken are called.
TEST_F(MarketViewTest, AStoppedFetchAsksForNoFurtherRegion) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  std::vector<std::string> ids;
  // Three regions per worker, each blocked, so at the moment stopped is set most regions are still
  // untaken.
  for (int i = 0; i < 3 * kFetchWorkers; ++i) {
    ids.push_back(fmt::format("r{}", i));
    fake_->answers["gcp/" + ids.back()] = [released, id = ids.back()] {
      released.wait();
      return OffersResult(std::vector<Offer>{MakeViewOffer("gcp", id, id)});
    };
  }
  fake_->regions = {{"gcp", ids}};
  // A 30 s limit keeps timeouts out of this test, so only the stop decides which regions are
  // asked.
  Open(30s);
  ASSERT_TRUE(app_.WaitFor([&] {
    std::lock_guard lock(fake_->mu);
    return !fake_->calls.empty();
  }));
  // Set before release, so once the blocked calls return, no worker takes another region.
  view_->Core()->stopped = true;
  release->set_value();
  ASSERT_TRUE(app_.WaitForScreen("Data current as of")) << DebugState();
  fake_->WaitIdle();
  std::lock_guard lock(fake_->mu);
  EXPECT_LE(fake_->calls.size(), static_cast<size_t>(kFetchWorkers));
}

// Nine regions over three clouds, each sleeping 20 ms, so two calls of one cloud would overlap and
// raise maxInFlight.
TEST_F(MarketViewTest, OneCallPerProviderAtATime) {
  fake_->regions = {
      {"azure", {"a1", "a2", "a3", "a4"}}, {"gcp", {"g1", "g2", "g3"}}, {"aws", {"w1", "w2"}}};
  for (const auto& [cloud, ids] : fake_->regions) {
    for (const auto& id : ids) {
      fake_->answers[cloud + "/" + id] = [cloud = cloud, id = id] {
        std::this_thread::sleep_for(20ms);
        return OffersResult(std::vector<Offer>{MakeViewOffer(cloud, id, id)});
      };
    }
  }
  Open();
  ASSERT_TRUE(WaitView([](MarketView& v) { return v.Offers().size() == 9; }));
  fake_->WaitIdle();
  EXPECT_EQ(fake_->maxInFlight, 1);
  EXPECT_EQ(fake_->calls.size(), 9u);
}

// A second fetch shortly after the first passes fresh as false, which lets providers answer from
// their caches.
TEST_F(MarketViewTest, AFetchWithinTheIntervalReadsTheCaches) {
  fake_->regions = {{"gcp", {"a"}}};
  Open();
  // The final step (after the refresh time is noted) replaces the progress line.
  ASSERT_TRUE(app_.WaitForScreen("Data current as of"));
  fake_->WaitIdle();
  // The size is asserted right after with no wait, so the region call must be recorded by the time
  // fetchFreshOffers returns.
  view_->fetchFreshOffers();
  ASSERT_EQ(fake_->calls.size(), 2u);
  EXPECT_TRUE(fake_->calls[0].second);
  EXPECT_FALSE(fake_->calls[1].second);
}

// Region results landing while the user reads the table: new rows appear,
// and the offer selected stays selected (wherever its row moves) with the
// table scrolled as it was.
TEST_F(MarketViewTest, ArrivingRegionsKeepTheSelectedOfferAndTheScroll) {
  // Forty gcp offers priced 1.00 to 1.39, enough rows for the 40-line screen to scroll.
  std::vector<Offer> first;
  for (int i = 0; i < 40; ++i) {
    first.push_back(MakeViewOffer("gcp", "a", fmt::format("a{:02}", i), 1.0 + i * 0.01));
  }
  // Cheaper than every gcp offer, so on arrival they sort to the top and push each gcp row down by
  // three.
  const std::vector<Offer> cheaper = {MakeViewOffer("hetzner", "fsn1", "h1", 0.01),
                                      MakeViewOffer("hetzner", "fsn1", "h2", 0.02),
                                      MakeViewOffer("hetzner", "fsn1", "h3", 0.03)};
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  fake_->regions = {{"gcp", {"a"}}, {"hetzner", {"fsn1"}}};
  fake_->answers["gcp/a"] = [first] { return OffersResult(first); };
  fake_->answers["hetzner/fsn1"] = [released, cheaper] {
    released.wait();
    return OffersResult(cheaper);
  };
  Open();
  ASSERT_TRUE(WaitView([](MarketView& v) { return v.Offers().size() == 40; })) << DebugState();
  // Down far enough for the table to scroll, then back up into the page.
  for (int i = 0; i < 19; ++i) {
    app_.Press(tui::KeyEvent::Of(tui::Key::kDown));
  }
  for (int i = 0; i < 8; ++i) {
    app_.Press(tui::KeyEvent::Of(tui::Key::kUp));
  }
  auto place = [&] {
    std::pair<std::string, int> out;
    app_.OnLoop([&] {
      // Row 0 is the header, so table row r shows Visible()[r-1]. Selecting the header gives an
      // empty SKU.
      const int row = view_->Table()->GetSelectedRow();
      out = {row >= 1 ? view_->Visible().at(static_cast<size_t>(row - 1)).ProviderSKU : "",
             view_->Table()->GetRowOffset()};
    });
    return out;
  };
  const auto before = place();
  ASSERT_EQ(before.first, "a11");
  ASSERT_GT(before.second, 0);
  release->set_value();
  ASSERT_TRUE(WaitView([](MarketView& v) { return v.Offers().size() == 43; })) << DebugState();
  ASSERT_TRUE(app_.WaitForScreen("Data current as of")) << DebugState();
  // a11 has moved from row 12 to row 15, yet the same offer stays selected and the row offset is
  // unchanged.
  EXPECT_EQ(place(), before);
  EXPECT_EQ(VisibleSKUs().front(), "h1");
  // A filter change still starts at the top.
  Key('/');
  Key('a');
  Key('0');
  EXPECT_EQ(place(), (std::pair<std::string, int>{"a00", 0}));
}

// Regions that fail or run out of time are counted next to the data age and
// named in the activity log, by cloud and reason, in one entry per fetch.
TEST_F(MarketViewTest, FailedAndTimedOutRegionsAreCountedAndNamedOnce) {
  // Of four regions, gcp/a and aws/x error and hetzner/slow outlasts the 1 s limit. Only gcp/c
  // answers, with its default offer c.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  fake_->regions = {{"gcp", {"a", "c"}}, {"hetzner", {"slow"}}, {"aws", {"x"}}};
  fake_->answers["gcp/a"] = [] { return OffersResult(std::unexpected(common::Error("boom"))); };
  fake_->answers["aws/x"] = [] {
    // The log should name only the first line, denied, of this two-line error.
    return OffersResult(std::unexpected(common::Error("denied\nsee the tool's output")));
  };
  fake_->answers["hetzner/slow"] = [released] {
    released.wait();
    return OffersResult(std::vector<Offer>{});
  };
  Open(1s);
  ASSERT_TRUE(app_.WaitForScreen("3 regions failed")) << DebugState();
  EXPECT_EQ(VisibleSKUs(), std::vector<std::string>{"c"});
  release->set_value();
  fake_->WaitIdle();
  // Flushes pending log writes before the file is read.
  ASSERT_TRUE(activitylog::Drain(10s));
  auto path = activitylog::GetLogPath();
  ASSERT_TRUE(path);
  auto log = platform::ReadFile(*path);
  ASSERT_TRUE(log) << log.error().Message();
  size_t entries = 0;
  // Counts every occurrence of the phrase in the whole log. One means the failed regions were
  // written as a single entry for the fetch.
  for (size_t at = log->find("regions failed"); at != std::string::npos;
       at = log->find("regions failed", at + 1)) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << *log;
  for (const char* named :
       {"3 of 4 regions failed", "aws: x (denied)", "gcp: a (boom)", "hetzner: slow (timeout)"}) {
    EXPECT_NE(log->find(named), std::string::npos) << named << "\n" << *log;
  }
}

// Sets the time zone of the C library from TZ. The POSIX name is the one
// both C libraries we build with provide.
void ReadTimeZone() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // Makes the C library read TZ again after the test changes or restores it.
  tzset();
#pragma GCC diagnostic pop
}

// The age of cached data is shown in the user's time zone, as every other
// time of the dashboard is.
TEST_F(MarketViewTest, TheAgeOfCachedDataIsLocalTime) {
  struct Restore {
    ~Restore() { ReadTimeZone(); }
  } restore;  // after the variable is restored
  // In POSIX TZ form, XST-5:30 puts local time 5 h 30 min (330 minutes) ahead of UTC.
  platform::ScopedEnv tz("TZ", "XST-5:30");
  ReadTimeZone();
  SeedCache("aws:offers:us-east-1", {MakeViewOffer("aws", "us-east-1", "cached")});
  auto caches = db_->GetAllOfferCaches();
  ASSERT_TRUE(caches);
  const auto written = caches->oldest;
  // local is what FormatDataAsOf renders with true for the write time shifted by 330 minutes. If
  // rendering the plain write time with false gives anything else, the zone was not applied and
  // the test skips.
  const std::string local = FormatDataAsOf(written + std::chrono::minutes(330), true);
  if (FormatDataAsOf(written, false) != local) {
    GTEST_SKIP() << "the C library here takes no time zone from TZ";
  }
  // The blocked region keeps the fetch running, so the bar still shows the cached rows' age rather
  // than a new refresh time.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  fake_->regions = {{"gcp", {"slow"}}};
  fake_->answers["gcp/slow"] = [released] {
    released.wait();
    return OffersResult(std::vector<Offer>{});
  };
  Open(5s, true);
  ASSERT_TRUE(app_.WaitForScreen("Data current as of")) << DebugState();
  const std::string bar = Bar();
  // Released only after the bar is read, and before TearDown waits for idle calls.
  release->set_value();
  EXPECT_NE(bar.find(local), std::string::npos) << bar;
}

TEST_F(MarketViewTest, KeysSortFocusAndRent) {
  OpenSettled();
  app_.OnLoop([&] {
    // In the default order, price ascending, cheap (0.1) comes before mid (0.5), and the
    // zero-priced free comes last.
    view_->setOffers({MakeViewOffer("aws", "us-east-1", "mid", 0.5, 4),
                      MakeViewOffer("aws", "us-east-1", "free", 0, 1),
                      MakeViewOffer("aws", "us-east-1", "cheap", 0.1, 8)},
                     std::chrono::system_clock::now());
  });
  ASSERT_TRUE(WaitView([](MarketView& v) { return v.Visible().size() == 3; }));
  EXPECT_EQ(VisibleSKUs(), (std::vector<std::string>{"cheap", "mid", "free"}));
  ASSERT_TRUE(app_.WaitForScreen("$/HR ↑"));
  // S reverses the order, which puts free first.
  Key('S');
  EXPECT_EQ(VisibleSKUs(), (std::vector<std::string>{"free", "mid", "cheap"}));
  EXPECT_TRUE(app_.WaitForScreen("$/HR ↓"));
  EXPECT_TRUE(app_.WaitForScreen("sort=PRICE↓"));
  Key('S');
  // After S restores ascending, s steps to PERF. Five more steps land on PRICE again, so the sort
  // cycle here is six steps long.
  Key('s');  // PERF
  EXPECT_TRUE(app_.WaitForScreen("PERF ↑"));
  for (int i = 0; i < 5; ++i) {
    Key('s');  // round to PRICE again
  }
  EXPECT_TRUE(app_.WaitForScreen("sort=PRICE↑"));
  // Enter on the header does nothing; on a row it hands that row's offer over.
  app_.Press(tui::KeyEvent::Of(tui::Key::kUp));
  app_.Press(tui::KeyEvent::Of(tui::Key::kEnter));
  EXPECT_TRUE(rented_.empty());
  app_.Press(tui::KeyEvent::Of(tui::Key::kDown));
  app_.Press(tui::KeyEvent::Of(tui::Key::kDown));
  app_.Press(tui::KeyEvent::Of(tui::Key::kEnter));
  ASSERT_EQ(rented_.size(), 1u);
  EXPECT_EQ(rented_[0].ProviderSKU, "mid");
  // "/" goes to FIND, where letters are typed, not taken as keys.
  Key('/');
  // Only free contains "fre".
  for (char32_t c : std::u32string(U"fre")) {
    Key(c);
  }
  EXPECT_EQ(VisibleSKUs(), std::vector<std::string>{"free"});
  // Esc here calls onClose.
  app_.Press(tui::KeyEvent::Of(tui::Key::kEsc));
  EXPECT_TRUE(closed_);
}

// Esc with the CLOUD list open left the market: it closes the list, and the
// next Esc leaves.
TEST_F(MarketViewTest, EscClosesAnOpenListBeforeItLeaves) {
  OpenSettled();
  // Focus moves to the CLOUD list, so Enter opens it instead of renting a row.
  app_.OnLoop([&] { app_.App().SetFocus(view_->CloudFilter()); });
  app_.Press(tui::KeyEvent::Of(tui::Key::kEnter));
  bool open = false;
  app_.OnLoop([&] { open = view_->CloudFilter()->IsOpen(); });
  ASSERT_TRUE(open);
  app_.Press(tui::KeyEvent::Of(tui::Key::kEsc));
  app_.OnLoop([&] { open = view_->CloudFilter()->IsOpen(); });
  EXPECT_FALSE(open);
  EXPECT_FALSE(closed_);
  app_.Press(tui::KeyEvent::Of(tui::Key::kEsc));
  EXPECT_TRUE(closed_);
}

// Before any data the table reads as loading. An active filter on no data shows the empty text
// instead.
TEST_F(MarketViewTest, FilteringBeforeAnyDataShowsNoOffersInsteadOfLoading) {
  fake_->regions = {{"gcp", {"slow"}}};
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  fake_->answers["gcp/slow"] = [released] {
    released.wait();
    return OffersResult(std::vector<Offer>{});
  };
  Open();
  ASSERT_TRUE(app_.WaitForScreen("(loading offers...)"));
  Key('/');
  Key('x');
  EXPECT_TRUE(app_.WaitForScreen("(no offers found)"));
  release->set_value();
}

// Geo options are All, then region names in order (Dublin, Tokyo). The choice stays while its
// region is still among the offers, and falls back to All once it is gone.
TEST_F(MarketViewTest, GeoChoiceSurvivesNewDataOnlyWhileItExists) {
  OpenSettled();
  auto tokyo = MakeViewOffer("aws", "ap-northeast-1", "t");
  auto dublin = MakeViewOffer("aws", "eu-west-1", "d");
  auto now = std::chrono::system_clock::now();
  std::string geo;
  app_.OnLoop([&] {
    view_->setOffers({tokyo, dublin}, now);
    view_->Geo()->SetCurrentOption(2);  // All, Dublin, Tokyo
    geo = view_->Geo()->GetCurrentOption().second;
  });
  EXPECT_EQ(geo, "Tokyo");
  EXPECT_EQ(VisibleSKUs(), std::vector<std::string>{"t"});
  app_.OnLoop([&] {
    view_->setOffers({dublin, tokyo, MakeViewOffer("hetzner", "fsn1", "h")}, now);
    geo = view_->Geo()->GetCurrentOption().second;
  });
  EXPECT_EQ(geo, "Tokyo");
  EXPECT_EQ(VisibleSKUs(), std::vector<std::string>{"t"});
  app_.OnLoop([&] {
    view_->setOffers({dublin}, now);
    geo = view_->Geo()->GetCurrentOption().second;
  });
  EXPECT_EQ(geo, "All");
  EXPECT_EQ(VisibleSKUs(), std::vector<std::string>{"d"});
}

TEST_F(MarketViewTest, SpotColumnMovesTheSortedPerfColumn) {
  // The variable adds a SPOT column, so the header has 8 cells: SPOT at 6, and PERF moves to 7
  // with its sort arrow.
  platform::ScopedEnv spot("SKERRYMOOR_SHOW_SPOT", "1");
  OpenSettled();
  app_.OnLoop([&] {
    view_->setOffers({MakeViewOffer("aws", "us-east-1", "x")}, std::chrono::system_clock::now());
  });
  Key('s');  // PERF
  std::vector<tui::TableCell> header;
  app_.OnLoop([&] { header = view_->Table()->GetRow(0); });
  ASSERT_EQ(header.size(), 8u);
  EXPECT_EQ(header[6].text, "SPOT");
  EXPECT_EQ(header[7].text, "PERF ↑");
}

// Column 5 holds the price. 1.0 uses the normal colour, 5.0 already warns and 5.001 is an error,
// so the top bound sits exactly at 5. A zero price shows "--", muted.
TEST_F(MarketViewTest, PriceCellsAreColouredByTheirSize) {
  OpenSettled();
  const Theme& t = DarkTheme();
  app_.OnLoop([&] {
    view_->setOffers(
        {MakeViewOffer("aws", "us-east-1", "a", 1.0), MakeViewOffer("aws", "us-east-1", "b", 5.0),
         MakeViewOffer("aws", "us-east-1", "c", 5.001), MakeViewOffer("aws", "us-east-1", "d", 0)},
        std::chrono::system_clock::now());
  });
  std::vector<std::vector<tui::TableCell>> rows;
  app_.OnLoop([&] {
    for (int r = 1; r <= 4; ++r) {
      rows.push_back(view_->Table()->GetRow(r));
    }
  });
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][5].text, "$1.000");
  EXPECT_EQ(rows[0][5].color, t.PriceText);
  EXPECT_EQ(rows[1][5].color, t.Warning);
  EXPECT_EQ(rows[2][5].color, t.Error);
  EXPECT_EQ(rows[3][5].text, "--");
  EXPECT_EQ(rows[3][5].color, t.Muted);
}

}  // namespace
}  // namespace skerrymoor::ui
