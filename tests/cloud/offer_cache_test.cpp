/*
 * Tests ListOffersCached, which answers a region's offer list from the shared in-memory map, then
 * from the database cache key "hetzner:offers:<region>", and only then from the fetch callback. A
 * successful fetch is written to both layers, and a failed one to neither. The fixture's List
 * wraps each call with a callback that counts fetches, records the region it received and returns
 * nextAnswer_ or an error. The tests cover lower-casing of the region, empty answers being kept,
 * the fresh flag forcing a fetch, undecodable stored entries and running with no store.
 */
#include "cloud/offer_cache.h"

#include <gtest/gtest.h>

#include <atomic>

#include "db/db.h"

namespace skerrymoor::cloud {
namespace {

models::Offer MakeOffer(std::string sku, double price) {
  models::Offer o;
  o.Cloud = "hetzner";
  o.Region.ID = "fsn1";
  o.Region.Cloud = "hetzner";
  o.ProviderSKU = std::move(sku);
  o.PricePerHour = price;
  return o;
}

class OfferCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A ":memory:" database is new for each test, so cache entries never carry over between tests.
    auto opened = db::DB::New(":memory:");
    ASSERT_TRUE(opened) << opened.error().Message();
    store_ = std::move(*opened);
  }

  common::Result<std::vector<models::Offer>> List(std::string region, bool fresh, db::DB* store) {
    // mu_ and offers_ go in by pointer, so the in-memory layer persists across List calls in one
    // test; clearing offers_ acts like a restart.
    OfferCacheArgs args{&mu_, &offers_, store, "hetzner", std::move(region), fresh, true};
    return ListOffersCached(
        args, [this](const std::string& r) -> common::Result<std::vector<models::Offer>> {
          ++fetches_;
          lastRegion_ = r;
          if (failNext_) {
            return common::Fail("failed to list server types: exit status 1");
          }
          return nextAnswer_;
        });
  }

  std::shared_mutex mu_;
  OfferMap offers_;
  std::unique_ptr<db::DB> store_;
  // The default answer is one offer with SKU cx22, which later tests look for in the store.
  std::vector<models::Offer> nextAnswer_{MakeOffer("cx22", 0.006)};
  bool failNext_ = false;
  int fetches_ = 0;
  std::string lastRegion_;
};

TEST_F(OfferCacheTest, MemoryAnswersSecondCallEvenWhenEmpty) {
  nextAnswer_.clear();
  ASSERT_TRUE(List("FSN1", false, store_.get()));
  // The caller asked for "FSN1", yet the fetcher got "fsn1", so the region is lower-cased before
  // use.
  EXPECT_EQ(lastRegion_, "fsn1");
  auto again = List("fsn1", false, store_.get());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(fetches_, 1);
}

TEST_F(OfferCacheTest, StoreAnswersAfterRestartAndFreshBypassesIt) {
  ASSERT_TRUE(List("fsn1", false, store_.get()));
  EXPECT_TRUE(store_->GetCache("hetzner:offers:fsn1"));

  offers_.clear();  // a new run: memory is empty, the store is not
  auto fromStore = List("fsn1", false, store_.get());
  ASSERT_TRUE(fromStore);
  EXPECT_EQ(fetches_, 1);
  EXPECT_EQ((*fromStore)[0].ProviderSKU, "cx22");

  nextAnswer_ = {MakeOffer("cx32", 0.01)};
  auto fresh = List("fsn1", true, store_.get());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fetches_, 2);
  EXPECT_EQ((*fresh)[0].ProviderSKU, "cx32");
  // The fresh fetch also replaced the stored entry, so a later restart would see cx32.
  EXPECT_NE(store_->GetCache("hetzner:offers:fsn1").value().find("cx32"), std::string::npos);
}

TEST_F(OfferCacheTest, UndecodableStoreEntryLeadsToTheTool) {
  // A stored value that is not JSON is treated as a miss, so the tool is asked once.
  ASSERT_TRUE(store_->SetCache("hetzner:offers:fsn1", "{not json"));
  ASSERT_TRUE(List("fsn1", false, store_.get()));
  EXPECT_EQ(fetches_, 1);
}

TEST_F(OfferCacheTest, FailureCachesNothing) {
  failNext_ = true;
  auto r = List("fsn1", false, store_.get());
  ASSERT_FALSE(r);
  EXPECT_FALSE(store_->GetCache("hetzner:offers:fsn1"));
  failNext_ = false;
  ASSERT_TRUE(List("fsn1", false, store_.get()));
  EXPECT_EQ(fetches_, 2);
}

TEST_F(OfferCacheTest, WorksWithoutAStore) {
  ASSERT_TRUE(List("fsn1", false, nullptr));
  ASSERT_TRUE(List("fsn1", false, nullptr));
  EXPECT_EQ(fetches_, 1);
}

}  // namespace
}  // namespace skerrymoor::cloud
