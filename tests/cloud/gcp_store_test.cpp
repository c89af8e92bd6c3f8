// The Google Cloud adapter with a real store: prices of listed boxes, offers,
// images and regions kept for 24 hours, and region places from the geography.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cloud/gcp.h"
#include "cloud/gcp_fakes.h"
#include "db/db.h"

namespace skerrymoor::cloud {
namespace {

using Args = std::vector<std::string>;
using testing::GCPHarness;

// Each test gets a fresh in-memory store, and the adapter reads and writes the same store that the
// test checks.
class GCPStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::DB::New(":memory:");
    ASSERT_TRUE(opened) << opened.error().Message();
    store = std::move(*opened);
    gcp = NewGCPProviderWith(store.get(), h.Deps());
  }
  GCPHarness h;
  std::unique_ptr<db::DB> store;
  std::unique_ptr<GCPProvider> gcp;
};

models::Offer MakeOffer(std::string sku, double price) {
  models::Offer o;
  o.Cloud = "gcp";
  o.Region = {"us-east1", "gcp", "us-east1", "", 0, 0};
  o.ProviderSKU = std::move(sku);
  o.PricePerHour = price;
  return o;
}

// The region comes from the zone and the type from the last segment of machineType. Monthly cost
// is the hourly offer price times 730, so e2-medium costs 0.04*730 = 29.2, and a type with no
// cached offer costs 0.
TEST_F(GCPStoreTest, ListedBoxesArePricedFromCachedOffers) {
  ASSERT_TRUE(
      store->SetCache("gcp:offers:us-east1", models::EncodeOffers({MakeOffer("e2-medium", 0.04)})));
  h.runner->On(
      {"compute", "instances", "list", "--format=json"},
      R"([{"id":"1","name":"a","zone":"us-east1-b","machineType":"zones/x/machineTypes/e2-medium"},
                   {"id":"2","name":"b","zone":"us-east1-b","machineType":"n1-standard-1"}])");
  auto boxes = gcp->ListBoxes("");
  ASSERT_TRUE(boxes);
  EXPECT_DOUBLE_EQ((*boxes)[0].CostPerMonth, 0.04 * 730);
  EXPECT_EQ((*boxes)[1].CostPerMonth, 0);
}

// The billing catalogue is empty, so the offer prices come from estimates. A second adapter with
// unused fakes asks for "US-EAST1" and gets the stored offers without running anything, so the
// region name is matched regardless of case.
TEST_F(GCPStoreTest, OffersAreStoredAndReadBackByAnotherAdapter) {
  h.runner->On({"compute", "zones", "list", "--filter", "region:(us-east1)", "--format=value(name)",
                "--quiet"},
               "us-east1-b\n");
  h.runner->On(
      {"compute", "machine-types", "list", "--zones", "us-east1-b", "--format=json", "--quiet"},
      R"([{"name":"e2-small","guestCpus":2,"memoryMb":2048}])");
  h.http->On(testing::kBillingURL, R"({"skus":[]})");
  auto offers = gcp->ListOffers("us-east1");
  ASSERT_TRUE(offers);
  auto stored = store->GetCache("gcp:offers:us-east1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*models::DecodeOffers(*stored), *offers);

  GCPHarness other;
  auto second = NewGCPProviderWith(store.get(), other.Deps());
  auto again = second->ListOffers("US-EAST1");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *offers);
  EXPECT_EQ(other.runner->CallCount(), 0u);
}

// Every other images list call returns nothing, so only the Debian family is found. It is
// catalogued with a display name and an SSH user.
TEST_F(GCPStoreTest, ImagesAreStoredAndCatalogued) {
  h.runner->OnPrefix({"compute", "images", "list"}, "");
  h.runner->On({"compute", "images", "list", "--project", "debian-cloud", "--no-standard-images",
                "--filter", "family:debian AND status=READY", "--format=value(family)"},
               "debian-13\n");
  auto images = gcp->GetImages();
  ASSERT_TRUE(images);
  EXPECT_EQ(*images, (std::vector<std::string>{"debian-13"}));
  auto entry = store->GetImageByProvider("gcp", "debian-13");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->DisplayName, "Debian 13");
  EXPECT_EQ(entry->SSHUser, "debian");

  // The second call is answered from the store, so the runner count stays the same.
  size_t calls = h.runner->CallCount();
  EXPECT_EQ(*gcp->GetImages(), *images);
  EXPECT_EQ(h.runner->CallCount(), calls);

  // A stored value that is not a list of texts is ignored.
  ASSERT_TRUE(store->SetCache("gcp:images", R"(["ok", 5])"));
  ASSERT_TRUE(gcp->GetImages());
  EXPECT_GT(h.runner->CallCount(), calls);
}

TEST_F(GCPStoreTest, FamilyNamesThatAreNotUTF8AreStoredWithoutThrowing) {
  h.runner->OnPrefix({"compute", "images", "list"}, "");
  h.runner->On({"compute", "images", "list", "--project", "debian-cloud", "--no-standard-images",
                "--filter", "family:debian AND status=READY", "--format=value(family)"},
               "debian-\xff\n");
  // The optional lets EXPECT_NO_THROW assign a result that has no default value.
  std::optional<common::Result<std::vector<std::string>>> images;
  EXPECT_NO_THROW(images = gcp->GetImages());
  ASSERT_TRUE(images && *images);
  EXPECT_EQ(**images, (std::vector<std::string>{"debian-\xff"}));
  auto stored = store->GetCacheWithTTL("gcp:images", std::chrono::hours(1));
  ASSERT_TRUE(stored);
  // The returned name keeps the invalid byte, but the stored JSON holds the replacement character
  // in its place.
  EXPECT_EQ(*stored, "[\"debian-\xef\xbf\xbd\"]");
}

// A stored region with no city and zero coordinates is placed again through locate, and the result
// is written back to the store. A region that is already placed keeps its values, and no command
// runs.
TEST_F(GCPStoreTest, StoredRegionsArePlacedAgainWhenUnplaced) {
  std::vector<models::Region> regions = {
      {"us-east1", "gcp", "us-east1", "", 0, 0},
      {"europe-west1", "gcp", "europe-west1", "Brussels", 50.85, 4.35},
  };
  ASSERT_TRUE(store->SetCache("gcp:regions", models::EncodeRegions(regions)));
  auto got = gcp->GetRegions();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].GeoCity, "City of us-east1");
  EXPECT_EQ((*got)[1].GeoCity, "Brussels");
  EXPECT_EQ(h.runner->CallCount(), 0u);
  auto rewritten = models::DecodeRegions(*store->GetCache("gcp:regions"));
  ASSERT_TRUE(rewritten);
  EXPECT_EQ((*rewritten)[0].GeoCity, "City of us-east1");
}

TEST(GCPGeography, RegionsArePlacedByTheGeographyGuess) {
  GCPHarness h;
  GCPDeps deps = h.Deps();
  // With no locate function and no store, the built-in geography places the region taken from the
  // zone, here London for europe-west2.
  deps.locate = nullptr;
  auto gcp = NewGCPProviderWith(nullptr, std::move(deps));
  h.runner->On({"compute", "instances", "list", "--format=json"},
               R"([{"id":"1","name":"a","zone":"europe-west2-a"}])");
  auto boxes = gcp->ListBoxes("");
  ASSERT_TRUE(boxes);
  EXPECT_EQ((*boxes)[0].Region.GeoCity, "London");
  EXPECT_NEAR((*boxes)[0].Region.Latitude, 51.5072, 1e-9);
}

}  // namespace
}  // namespace skerrymoor::cloud
