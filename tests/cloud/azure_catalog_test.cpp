// AzureProvider: regions, sizes, images, image validation and offers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "azure_fixture.h"
#include "cloud/azure.h"
#include "geo/guess.h"
#include "models/models.h"

namespace skerrymoor::cloud::testing {
namespace {

using Args = std::vector<std::string>;

// ---------------------------------------------------------------- regions

const Args kLocations = {"account", "list-locations", "-o", "json"};

// The tool's answer starts with a warning line that must be skipped before the JSON. The entry
// without "name" is dropped, which leaves three regions. Codes are lowercased, so "EastUS" becomes
// "eastus". A missing displayName falls back to the code. The second call is answered without
// running the tool again.
TEST_F(AzureTest, RegionsComeFromTheToolThenTheStore) {
  runner_->On(kLocations, R"(WARNING: notice
[{"name":"EastUS","displayName":"East US"},{"name":"westeurope","displayName":"West Europe"},
 {"displayName":"no name"},{"name":"brazilsouth"}])");
  auto p = Provider();
  auto regions = p->GetRegions();
  ASSERT_TRUE(regions) << regions.error().Message();
  ASSERT_EQ(regions->size(), 3u);
  // The city "City of East US" and the coordinates 10.5 and 20.25 are not in the tool's answer;
  // they come from the fixture's placement.
  EXPECT_EQ((*regions)[0],
            (models::Region{"eastus", "azure", "East US", "City of East US", 10.5, 20.25}));
  EXPECT_EQ((*regions)[1].Name, "West Europe");
  EXPECT_EQ((*regions)[2].Name, "brazilsouth");  // no display name: the code again
  EXPECT_TRUE(store_->GetCache("azure:regions"));

  auto again = p->GetRegions();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *regions);
  EXPECT_EQ(runner_->CallCount(), 1u);
}

// The first stored region has a city and keeps it. The second has an empty city and is placed
// again as "City of UK South". The third has a city but zero coordinates, and its latitude becomes
// 10.5, so zero coordinates alone also cause placement. That makes two placements, and the tool is
// never run.
TEST_F(AzureTest, StoredRegionsAreRepairedAndWrittenBack) {
  std::vector<models::Region> stored = {
      {"eastus", "azure", "East US", "Richmond", 37.5, -77.4},
      {"uksouth", "azure", "UK South", "", 0, 0},
      {"newplace", "azure", "New Place", "Somewhere", 0, 0},
  };
  ASSERT_TRUE(store_->SetCache("azure:regions", models::EncodeRegions(stored)));
  auto regions = Provider()->GetRegions();
  ASSERT_TRUE(regions);
  EXPECT_EQ(runner_->CallCount(), 0u);
  EXPECT_EQ((*regions)[0].GeoCity, "Richmond");
  EXPECT_EQ((*regions)[1].GeoCity, "City of UK South");
  EXPECT_EQ((*regions)[2].Latitude, 10.5);
  EXPECT_EQ(placements_.load(), 2);
  // Decoding what the store now holds gives the repaired list, which shows that the repair was
  // written back and not only returned.
  auto back = models::DecodeRegions(store_->GetCache("azure:regions").value());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *regions);
}

// Without a store, a tool failure is reported with its exit message after the "failed to list
// regions: " prefix. Each malformed answer fails with a parse error: empty text, HTML, a lone
// object instead of an array, and truncated JSON.
TEST_F(AzureTest, RegionsWithoutStoreUseMemoryAndFailuresCacheNothing) {
  runner_->Fail(kLocations, "exit status 1");
  auto p = Provider(/*withStore=*/false);
  auto failed = p->GetRegions();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to list regions: exit status 1");

  // Each pass replaces the registered answer, and every one of these answers must fail.
  for (const char* bad : {"", "<html>oops</html>", "{\"name\":\"eastus\"}", "[{\"name\":"}) {
    runner_->On(kLocations, bad);
    auto r = p->GetRegions();
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Message().starts_with("failed to parse regions: ")) << bad;
  }

  runner_->On(kLocations, R"([{"name":"eastus","displayName":"East US"}])");
  ASSERT_TRUE(p->GetRegions());
  // The call count is taken after the first success. The repeated call must add no tool run,
  // because the regions are held in memory even without a store.
  size_t calls = runner_->CallCount();
  ASSERT_TRUE(p->GetRegions());
  EXPECT_EQ(runner_->CallCount(), calls);  // memory
}

// ---------------------------------------------------------------- sizes

Args ListSkus(const std::string& loc) {
  return {"vm",      "list-skus", "--location", loc,   "--resource-type", "virtualMachines",
          "--query", "[].name",   "-o",         "json"};
}
Args ListSizeNames(const std::string& loc) {
  return {"vm", "list-sizes", "--location", loc, "--query", "[].name", "-o", "json"};
}

// There are 152 names: one Basic size, 150 Standard_D sizes and Standard_NC6 at the end. The
// result keeps the first 100 in listing order (D0 to D99), drops Basic_A0, and leaves out
// everything past the cap. The "notice" line before the JSON is tolerated.
TEST_F(AzureTest, VMSizesKeepPreferredFamiliesCappedAt100) {
  nlohmann::json names = nlohmann::json::array();
  names.push_back("Basic_A0");
  for (int i = 0; i < 150; ++i) {
    names.push_back(fmt::format("Standard_D{}s_v5", i));
  }
  names.push_back("Standard_NC6");
  runner_->On(ListSkus("eastus"), "notice\n" + names.dump());
  auto p = Provider();
  auto sizes = p->GetVMSizes("eastus");
  ASSERT_TRUE(sizes) << sizes.error().Message();
  ASSERT_EQ(sizes->size(), 100u);
  EXPECT_EQ(sizes->front(), "Standard_D0s_v5");
  EXPECT_EQ(sizes->back(), "Standard_D99s_v5");
  EXPECT_TRUE(store_->GetCache("azure:sizes:eastus"));
  ASSERT_TRUE(p->GetVMSizes("eastus"));
  EXPECT_EQ(runner_->CallCount(), 1u);
}

// The sizes offered for a resize are those of the subscription the boxes were
// listed from, not whichever az has selected meanwhile.
TEST_F(AzureTest, VMSizesNameTheListedSubscription) {
  // Both listing commands get "--subscription sub-dev" appended. list-skus fails here, so the
  // fallback list-sizes runs, and that last recorded call must still carry the subscription chosen
  // through SetSubscription.
  Args skus = ListSkus("eastus"), sizes = ListSizeNames("eastus");
  skus.insert(skus.end(), {"--subscription", "sub-dev"});
  sizes.insert(sizes.end(), {"--subscription", "sub-dev"});
  runner_->On({"account", "set", "--subscription", "sub-dev"}, "")
      .Fail(skus, "exit status 1")
      .On(sizes, R"(["Standard_B1s"])");
  auto p = Provider(/*withStore=*/false);
  ASSERT_TRUE(p->SetSubscription("sub-dev"));
  ASSERT_TRUE(p->GetVMSizes("eastus"));
  EXPECT_EQ(runner_->Calls().back(), sizes);
}

// When list-skus fails, list-sizes is asked. From Basic_A1, Other_X and Standard_B1s, only the
// Standard name survives. For "odd" no name starts with Standard, so every name is returned
// unchanged rather than an empty list. When both commands fail, the error carries the second
// command's message, "exit status 2".
TEST_F(AzureTest, VMSizesFallBackToListSizesAndToAllNames) {
  runner_->Fail(ListSkus("westus"), "exit status 1");
  runner_->On(ListSizeNames("westus"), R"(["Basic_A1","Other_X","Standard_B1s"])");
  auto p = Provider(/*withStore=*/false);
  auto sizes = p->GetVMSizes("westus");
  ASSERT_TRUE(sizes);
  EXPECT_EQ(*sizes, (std::vector<std::string>{"Standard_B1s"}));
  EXPECT_EQ(runner_->Calls(), (std::vector<Args>{ListSkus("westus"), ListSizeNames("westus")}));
  EXPECT_NE(AzLogText().find("list-skus failed, falling back to list-sizes"), std::string::npos);

  runner_->On(ListSkus("odd"), R"(["Basic_A1","Other_X"])");
  auto all = p->GetVMSizes("odd");
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<std::string>{"Basic_A1", "Other_X"}));

  runner_->Fail(ListSkus("gone"), "exit status 1").Fail(ListSizeNames("gone"), "exit status 2");
  auto failed = p->GetVMSizes("gone");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to list VM sizes: exit status 2");

  // An array of numbers counts as malformed here, just like an object, HTML or truncated JSON.
  for (const char* bad : {"", "[1,2]", "{\"a\":1}", "<html></html>", "[\"Standard_B1s\""}) {
    runner_->On(ListSkus("bad"), bad);
    auto r = p->GetVMSizes("bad");
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Message().starts_with("failed to parse VM sizes: ")) << bad;
  }
}

// ---------------------------------------------------------------- images

Args ImageList(const std::string& loc) {
  return {"vm", "image", "list", "--location", loc, "--query", "[].urn", "-o", "json"};
}

// The two listed URNs come first, in tool order. The curated list follows, minus the one curated
// URN already listed: 2 + 14 = 16 images. Each listed image is also recorded in the store's image
// catalog under the provider "azure". The result is cached under a versioned key, so the second
// call does not run the tool.
TEST_F(AzureTest, ImagesAddTheCuratedListOnceAndFillTheCatalog) {
  runner_->On(ImageList("eastus"),
              R"(["Canonical:ubuntu-24_04-lts:server:latest","Acme:thing:1:latest"])");
  auto p = Provider();
  auto images = p->GetImages("eastus");
  ASSERT_TRUE(images);
  ASSERT_EQ(images->size(), 16u);  // two listed + 14 curated not yet in the list
  EXPECT_EQ((*images)[0], "Canonical:ubuntu-24_04-lts:server:latest");
  EXPECT_EQ((*images)[1], "Acme:thing:1:latest");
  EXPECT_EQ((*images)[2], "Canonical:0001-com-ubuntu-server-jammy:22_04-lts:latest");
  EXPECT_EQ(images->back(), "Kali-Linux:kali-linux:kali-2023-3:latest");
  EXPECT_EQ(std::count(images->begin(), images->end(), "Canonical:ubuntu-24_04-lts:server:latest"),
            1);
  EXPECT_TRUE(store_->GetImageByProvider("azure", "Acme:thing:1:latest"));
  EXPECT_TRUE(store_->GetCache("azure:images:v2:eastus"));
  ASSERT_TRUE(p->GetImages("eastus"));
  EXPECT_EQ(runner_->CallCount(), 1u);
}

// When the tool fails, five plain aliases are returned as a success but not cached. Each call
// therefore runs the tool again: two calls, and no cache entry.
TEST_F(AzureTest, ImagesFallBackWithoutCachingOnToolFailure) {
  runner_->Fail(ImageList("eastus"), "exit status 1");
  auto p = Provider();
  for (int i = 0; i < 2; ++i) {
    auto images = p->GetImages("eastus");
    ASSERT_TRUE(images);
    EXPECT_EQ(*images, (std::vector<std::string>{"Ubuntu2204", "Ubuntu2404", "Debian11",
                                                 "Win2019Datacenter", "Win2022Datacenter"}));
  }
  EXPECT_EQ(runner_->CallCount(), 2u);
  EXPECT_FALSE(store_->GetCache("azure:images:v2:eastus"));

  // A malformed answer is an error, not a fallback to the aliases.
  for (const char* bad : {"", "{}", "<html/>", "[\"a\","}) {
    runner_->On(ImageList("westus"), bad);
    auto r = p->GetImages("westus");
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Message().starts_with("failed to parse images: ")) << bad;
  }
  // "null" is accepted as an empty listing, so only the 15 curated images are returned.
  runner_->On(ImageList("northeurope"), "null");
  auto curated = p->GetImages("northeurope");
  ASSERT_TRUE(curated);
  EXPECT_EQ(curated->size(), 15u);
}

// Only four-part URNs are checked with the tool. A known alias and an unknown name are both
// accepted, each with its own log line, and a three-part name is accepted without a tool call.
TEST_F(AzureTest, ValidateImageChecksOnlyURNs) {
  auto p = Provider();
  for (const char* alias : {"Ubuntu2404", "MyOwnImage", "a:b:c"}) {
    EXPECT_TRUE(p->ValidateImage(alias, "eastus")) << alias;
  }
  EXPECT_EQ(runner_->CallCount(), 0u);
  std::string log = AzLogText();
  EXPECT_NE(log.find("ValidateImage: Ubuntu2404 is a known alias, assuming available"),
            std::string::npos);
  EXPECT_NE(log.find("ValidateImage: MyOwnImage is not a known alias or URN, allowing anyway"),
            std::string::npos);

  // "image show" succeeds on any answer. On failure the error names the image and region but not
  // the tool's message. Both checks reach the tool, so a result is not remembered.
  Args show = {"vm", "image", "show", "--urn", "a:b:c:d", "--location", "eastus", "-o", "json"};
  runner_->On(show, "{}");
  EXPECT_TRUE(p->ValidateImage("a:b:c:d", "eastus"));
  runner_->Fail(show, "exit status 1");
  auto st = p->ValidateImage("a:b:c:d", "eastus");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "image 'a:b:c:d' is not available in region 'eastus'");
  EXPECT_EQ(runner_->Calls(), (std::vector<Args>{show, show}));
}

// ---------------------------------------------------------------- offers

Args ListSizes(const std::string& region) {
  return {"vm", "list-sizes", "--location", region, "-o", "json"};
}

// The sizes include awkward values: 2.9 cores, memory given as the string "8192", cores given as
// the string "2", null memory, and one entry with no name. The tests expect 2.9 to give 2 vCPUs,
// "8192" MB to give 8.0 GB, and 1024 MB to give 1.0 GB. The nameless entry still yields an offer
// with an empty ProviderSKU.
const char* kSizes = R"(WARNING: preview
[{"name":"Standard_B1s","numberOfCores":1,"memoryInMB":1024},
 {"name":"Standard_D2ps_v5","numberOfCores":2.9,"memoryInMB":"8192"},
 {"name":"Standard_F2","numberOfCores":"2","memoryInMB":null},
 {"numberOfCores":4}])";

// B1s has a regular price of 0.0104 and a "Spot" price of 0.0031. F2 has only a "Low Priority"
// price of 0.02, which is treated as a spot price, so its regular price stays 0. NextPageLink
// points to a second page, which the client must follow.
const char* kPrices = R"({"Items":[
 {"armSkuName":"Standard_B1s","retailPrice":0.0104,"unitOfMeasure":"1 Hour",
  "productName":"Virtual Machines BS Series","skuName":"B1s","meterName":"B1s"},
 {"armSkuName":"Standard_B1s","retailPrice":0.0031,"unitOfMeasure":"1 Hour",
  "productName":"Virtual Machines BS Series","skuName":"B1s Spot","meterName":"B1s Spot"},
 {"armSkuName":"Standard_F2","retailPrice":0.02,"unitOfMeasure":"1 Hour",
  "productName":"Virtual Machines FS Series","skuName":"F2 Low Priority","meterName":"F2"}],
 "NextPageLink":"https://prices.azure.com/api/retail/prices?$skip=100"})";
// The second page is empty and ends the paging with a null link.
const char* kPricesLastPage = R"({"Items":[], "NextPageLink":null})";

// Both pages of the eastus price answer.
void AnswerEastUSPrices(FakeHttpClient& http) {
  // The first-page URL is built from the base URL and region. The follow-up page is answered at
  // exactly the URL given in NextPageLink.
  http.On(AzurePricesURL(kAzurePricesBaseURL, "eastus"), kPrices);
  http.On("https://prices.azure.com/api/retail/prices?$skip=100", kPricesLastPage);
}

// "EastUS" is lowercased before the tool call and the price query. Regions are never listed here
// (only list-sizes runs), so the offer's region display name is just the code "eastus".
TEST_F(AzureTest, OffersAreBuiltFromSizesAndPrices) {
  runner_->On(ListSizes("eastus"), kSizes);
  AnswerEastUSPrices(*http_);
  auto offers = Provider()->ListOffers("EastUS");
  ASSERT_TRUE(offers) << offers.error().Message();
  ASSERT_EQ(offers->size(), 4u);
  EXPECT_EQ(runner_->Calls(), std::vector<Args>{ListSizes("eastus")});

  models::Region place{"eastus", "azure", "eastus", "City of eastus", 10.5, 20.25};
  const models::Offer& b1s = (*offers)[0];
  // B-series sizes are "shared"; the others, including the nameless entry, are "dedicated".
  EXPECT_EQ(b1s, (models::Offer{"azure", place, "Standard_B1s", 1, 0, "x86", "shared", 1.0, "ssd",
                                0, 0.0104, 0.0031}));
  EXPECT_EQ((*offers)[1].VCPU, 2);
  EXPECT_EQ((*offers)[1].RAMGb, 8.0);
  EXPECT_EQ((*offers)[1].Arch, "x86");  // Arm sizes too
  EXPECT_EQ((*offers)[1].Perf, "dedicated");
  EXPECT_EQ((*offers)[1].PricePerHour, 0);
  EXPECT_EQ((*offers)[2].VCPU, 2);
  EXPECT_EQ((*offers)[2].PricePerHour, 0);  // only a spot price
  EXPECT_EQ((*offers)[2].SpotPricePerHour, 0.02);
  EXPECT_EQ((*offers)[3].ProviderSKU, "");
  EXPECT_EQ((*offers)[3].Perf, "dedicated");

  // In the first request "$" is encoded as %24 and spaces as "+", and the request has a 30-second
  // timeout.
  auto requests = http_->Requests();
  ASSERT_EQ(requests.size(), 2u);  // the answer's second page too
  EXPECT_EQ(requests[0].url,
            "https://prices.azure.com/api/retail/prices?%24filter=serviceName+eq+%27Virtual+"
            "Machines%27+and+armRegionName+eq+%27eastus%27+and+priceType+eq+%27Consumption%27");
  EXPECT_EQ(requests[0].timeout, std::chrono::seconds(30));
  EXPECT_EQ(requests[1].url, "https://prices.azure.com/api/retail/prices?$skip=100");
}

// Region keys are case-insensitive, so "EASTUS" is served from memory. Offers and prices are
// stored under separate keys.
TEST_F(AzureTest, OffersCacheInMemoryAndStoreAndFreshBypassesBoth) {
  runner_->On(ListSizes("eastus"), kSizes);
  AnswerEastUSPrices(*http_);
  auto p = Provider();
  ASSERT_TRUE(p->ListOffers("eastus"));
  ASSERT_TRUE(p->ListOffers("EASTUS"));
  EXPECT_EQ(runner_->CallCount(), 1u);
  auto stored = store_->GetCache("azure:offers:eastus");
  ASSERT_TRUE(stored);
  EXPECT_EQ(models::DecodeOffers(*stored).value().size(), 4u);
  EXPECT_TRUE(store_->GetCache("azure:prices:eastus"));

  // A second provider (a new run) reads the store, not the tool.
  auto second = Provider();
  auto fromStore = second->ListOffers("eastus");
  ASSERT_TRUE(fromStore);
  EXPECT_EQ(fromStore->size(), 4u);
  EXPECT_EQ(runner_->CallCount(), 1u);

  // Fresh runs the tool again and replaces the stored list; prices come from memory.
  runner_->On(ListSizes("eastus"), R"([{"name":"Standard_B1s","numberOfCores":1}])");
  // Fresh replaces the stored offers with the new one-size list, and no new price request is made.
  auto fresh = second->ListOffersFresh("eastus");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 1u);
  EXPECT_EQ(runner_->CallCount(), 2u);
  EXPECT_EQ(models::DecodeOffers(store_->GetCache("azure:offers:eastus").value())->size(), 1u);
  EXPECT_EQ(http_->RequestCount(), 2u);  // the stored prices served the second provider
}

// A size-listing failure is reported with its exit message. Malformed answers fail before any
// price request is made, so the HTTP count stays 0 and nothing is stored.
TEST_F(AzureTest, OfferFailuresCacheNothing) {
  auto p = Provider();
  runner_->Fail(ListSizes("eastus"), "exit status 1");
  auto failed = p->ListOffers("eastus");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to list VM sizes: exit status 1");

  // The body is 20 << 20 = 20,971,520 newlines followed by a truncated object, so it is both large
  // and unfinished.
  std::string huge = "[" + std::string(20u << 20, '\n') + "{\"name\":\"Standard_B1s\"";
  for (const std::string& bad : {std::string(""), std::string("<html>Bad Gateway</html>"),
                                 std::string(R"({"value":[]})"), huge}) {
    runner_->On(ListSizes("eastus"), bad);
    auto r = p->ListOffers("eastus");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with("failed to parse VM sizes: "));
  }
  EXPECT_FALSE(store_->GetCache("azure:offers:eastus"));
  EXPECT_EQ(http_->RequestCount(), 0u);

  // "null" sizes give an empty offer list as a success. A blanket HTTP answer covers the price
  // request.
  runner_->On(ListSizes("eastus"), "null");
  http_->Answer(200, R"({"Items":[]})");
  auto empty = p->ListOffers("eastus");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  size_t calls = runner_->CallCount();
  ASSERT_TRUE(p->ListOffers("eastus"));  // an empty list is remembered too
  EXPECT_EQ(runner_->CallCount(), calls);
}

// Without a store, offers are still kept in memory, so the second call runs no tool.
TEST_F(AzureTest, OffersWithoutStoreStillWork) {
  runner_->On(ListSizes("westus"), kSizes);
  http_->Answer(200, kPrices);
  auto p = Provider(/*withStore=*/false);
  auto offers = p->ListOffers("westus");
  ASSERT_TRUE(offers);
  EXPECT_EQ(offers->size(), 4u);
  ASSERT_TRUE(p->ListOffers("westus"));
  EXPECT_EQ(runner_->CallCount(), 1u);
}

// Many market workers, box refreshes and dialogs share one provider.
TEST_F(AzureTest, ManyCallersAtOnce) {
  runner_->OnPrefix({"vm", "list-sizes"}, kSizes);
  runner_->On(kLocations, R"([{"name":"eastus","displayName":"East US"}])");
  // Each listing names its subscription.
  runner_->OnPrefix({"vm", "list", "-d", "-o", "json"},
                    R"([{"name":"a","hardwareProfile":{"vmSize":"Standard_B1s"}}])");
  runner_->OnPrefix({"account", "set"}, "");
  http_->Answer(200, kPrices);
  auto p = Provider();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // For example, thread 3 in round 2 uses (3 + 2) % 4 = 1, which is "region1".
        std::string region = "region" + std::to_string((t + i) % 4);
        EXPECT_TRUE(i % 5 == 0 ? p->ListOffersFresh(region) : p->ListOffers(region));
        EXPECT_TRUE(p->GetRegions());
        EXPECT_FALSE(p->fetchPrices(region).empty());
        auto boxes = p->ListBoxes(t % 2 ? "sub-a" : "sub-b");
        EXPECT_TRUE(boxes);
        p->SetSSHKey("ssh-ed25519 key" + std::to_string(t));
        (void)store_->GetPriceForSKU("azure", "Standard_B1s");
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  // After the threads finish, the cached offers for region0 still carry B1s's regular price of
  // 0.0104.
  auto offers = p->ListOffers("region0");
  ASSERT_TRUE(offers);
  EXPECT_EQ((*offers)[0].PricePerHour, 0.0104);
}

// Offers placed by the real geography package while other threads read prices
// and places from the same store.
TEST_F(AzureTest, RealPlacementAndPriceLookupsFromManyThreads) {
  runner_->OnPrefix({"vm", "list-sizes"}, kSizes);
  http_->Answer(200, kPrices);
  auto p = Provider(/*withStore=*/true, /*realPlacement=*/true);
  const std::vector<std::string> regions = {"uksouth", "centralindia", "eastus", "westeurope"};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string& region = regions[(t + i) % regions.size()];
        if (t % 2 == 0) {
          EXPECT_TRUE(p->ListOffersFresh(region));
        } else {
          (void)store_->GetPriceForSKU("azure", "standard_b1s");
          // GetOrGuess must always return a city, whether or not the region has been placed yet.
          EXPECT_FALSE(geo::GetOrGuess(store_.get(), "azure", region, region).City.empty());
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  auto london = p->ListOffers("uksouth");
  ASSERT_TRUE(london);
  EXPECT_EQ((*london)[0].Region.GeoCity, "London");
  // The SKU lookup is given lowercase "standard_b1s" and expects B1s's hourly price of 0.0104
  // multiplied by 730.
  EXPECT_NEAR(store_->GetPriceForSKU("azure", "standard_b1s"), 0.0104 * 730, 1e-9);
}

}  // namespace
}  // namespace skerrymoor::cloud::testing
