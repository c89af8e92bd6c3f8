// Azure prices: the merge rules of one answer, the stored forms, and fetchPrices'
// behaviour when the price service misbehaves.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "azure_fixture.h"
#include "cloud/azure.h"

namespace skerrymoor::cloud::testing {
namespace {

using nlohmann::json;

// Builds one price-service item for the size `sku`. `meter` and `unit` vary so a test can make an
// item spot-like or not hourly, and `price` is json so it can also be text or null.
json Item(std::string sku, json price, std::string meter = "D2 v5", std::string unit = "1 Hour") {
  return {{"armSkuName", std::move(sku)},
          {"retailPrice", std::move(price)},
          {"unitOfMeasure", std::move(unit)},
          {"productName", "Virtual Machines Dv5 Series"},
          {"skuName", "D2 v5"},
          {"meterName", std::move(meter)}};
}

// Count is always 0, yet the parse tests still read every item, so the parser does not rely on
// Count.
std::string Answer(std::vector<json> items) {
  return json{{"Items", std::move(items)}, {"Count", 0}}.dump();
}

// The product, meter and SKU names are joined with a blank and searched without regard to case for
// spot or low priority. So the split words on the third check still form "Low Priority", while
// "lowpriority" with no blank does not match.
TEST(AzurePricesTest, SpotLikeNames) {
  EXPECT_TRUE(isSpotLikeAzurePrice("Virtual Machines", "D2 v5 Spot", "D2 v5"));
  EXPECT_TRUE(isSpotLikeAzurePrice("Virtual Machines", "D2 v5", "D2 v5 LOW PRIORITY"));
  EXPECT_TRUE(isSpotLikeAzurePrice("VM", "D2 Low", "Priority"));  // joined with a blank
  EXPECT_FALSE(isSpotLikeAzurePrice("Virtual Machines", "D2 v5", "D2 v5"));
  EXPECT_FALSE(isSpotLikeAzurePrice("", "", "lowpriority"));
}

// For one size, an on-demand price replaces the held one when the held one is zero or the new one
// is lower. So 0.05 then 0 ends at 0, because 0 is lower, while 0 then 0.05 ends at 0.05, because
// the held zero counts as unset. Spot-like items fill the second field by the lowest rule. A price
// given as text is read as a number, and a null price does not block the next one.
TEST(AzurePricesTest, MergeRules) {
  struct Case {
    const char* name;
    std::vector<json> items;
    azurePrice want;
  };
  const Case cases[] = {
      {"lowest on-demand wins", {Item("S", 0.10), Item("S", 0.08), Item("S", 0.09)}, {0.08, 0}},
      {"a zero is replaced by the next price", {Item("S", 0), Item("S", 0.05)}, {0.05, 0}},
      {"a later zero wins over a price", {Item("S", 0.05), Item("S", 0)}, {0, 0}},
      {"spot only", {Item("S", 0.02, "D2 Spot")}, {0, 0.02}},
      {"lowest spot wins", {Item("S", 0.03, "Spot"), Item("S", 0.02, "Spot")}, {0, 0.02}},
      {"both kinds", {Item("S", 0.02, "Spot"), Item("S", 0.1), Item("S", 0.09)}, {0.09, 0.02}},
      {"low priority counts as spot",
       {Item("S", 0.1), Item("S", 0.01, "x Low Priority")},
       {0.1, 0.01}},
      {"price as text", {Item("S", "0.25")}, {0.25, 0}},
      {"price as null", {Item("S", nullptr), Item("S", 0.3)}, {0.3, 0}},
  };
  for (const auto& c : cases) {
    auto prices = ParseAzurePrices(Answer(c.items));
    ASSERT_TRUE(prices) << c.name;
    ASSERT_EQ(prices->size(), 1u) << c.name;
    EXPECT_EQ(prices->at("S"), c.want) << c.name;
  }
}

// Items are skipped, not fatal, when the size is empty, when the unit lacks the exact,
// case-sensitive text "Hour", or when the entry is not an object. "100 Hours" still contains
// "Hour" and is kept.
TEST(AzurePricesTest, SkippedItems) {
  auto prices = ParseAzurePrices(Answer({
      Item("", 0.1),                   // no size
      Item("A", 0.1, "A", "1/Month"),  // not hourly
      Item("B", 0.1, "B", "1 hour"),   // "Hour" is case-sensitive
      json(42),
      json("text"),
      json(nullptr),  // not objects
      Item("C", 0.2, "C", "100 Hours"),
  }));
  ASSERT_TRUE(prices);
  EXPECT_EQ(*prices, (AzurePriceMap{{"C", {0.2, 0}}}));
}

// Only an object holding an Items array parses: HTML, cut-off JSON, a list, null, an error object
// and Items given as an object all fail. An empty Items array succeeds with no prices, so it stays
// distinct from a failure.
TEST(AzurePricesTest, AnswersThatAreNotPriceLists) {
  for (const char* bad : {"", "<html><body>500 Internal Server Error</body></html>",
                          "{\"Items\":[{\"armSkuName\":\"S\"", "[]", "null",
                          "{\"error\":{\"code\":\"Throttled\"}}", "{\"Items\":{}}"}) {
    EXPECT_FALSE(ParseAzurePrices(bad)) << bad;
  }
  EXPECT_TRUE(ParseAzurePrices("{\"Items\":[]}").value().empty());
}

TEST(AzurePricesTest, StoredForms) {
  // The stored form maps each size to on_demand and spot and writes a zero as 0.0. Decoding also
  // takes the older bare-number form as an on-demand price, and key names in any case. A price
  // given as text is refused here, though the price service may send one.
  AzurePriceMap m = {{"Standard_B1s", {0.0104, 0.0031}}, {"Standard_F2", {0, 0.02}}};
  std::string text = EncodeAzurePrices(m);
  EXPECT_EQ(text, R"({"Standard_B1s":{"on_demand":0.0104,"spot":0.0031},)"
                  R"("Standard_F2":{"on_demand":0.0,"spot":0.02}})");
  EXPECT_EQ(DecodeAzurePrices(text), m);
  EXPECT_EQ(DecodeAzurePrices(R"({"A":0.5,"B":1})"),
            (AzurePriceMap{{"A", {0.5, 0}}, {"B", {1, 0}}}));
  EXPECT_EQ(DecodeAzurePrices(R"({"A":{"ON_DEMAND":0.5}})"), (AzurePriceMap{{"A", {0.5, 0}}}));
  for (const char* bad : {"", "[]", "{\"A\":\"0.5\"}", "{\"A\":{\"spot\":\"x\"}}", "<html>"}) {
    EXPECT_FALSE(DecodeAzurePrices(bad)) << bad;
  }
}

// The filter is form-encoded: $ becomes %24, quotes become %27 and blanks become +, with the
// region set inside quotes.
TEST(AzurePricesTest, URL) {
  EXPECT_EQ(AzurePricesURL("http://127.0.0.1:9", "westeurope"),
            "http://127.0.0.1:9/api/retail/prices?%24filter=serviceName+eq+%27Virtual+Machines%27"
            "+and+armRegionName+eq+%27westeurope%27+and+priceType+eq+%27Consumption%27");
}

// Each bad answer, including a status 500 whose body is a valid empty list, yields an empty map.
// It is kept neither in memory nor in the store under azure:prices:<region>.
TEST_F(AzureTest, FetchPricesRemembersAndStoresOnlyGoodAnswers) {
  auto p = Provider();
  struct Bad {
    const char* name;
    std::function<void()> arrange;
  };
  const Bad bads[] = {
      {"500 with HTML", [&] { http_->Answer(500, "<html><body>Internal error</body></html>"); }},
      {"500 with JSON", [&] { http_->Answer(500, R"({"Items":[]})"); }},
      {"time-out",
       [&] {
         http_->FailWith(
             common::Error("http: request timed out after 30000 ms", &common::kTimeout));
       }},
      {"20 MB of text", [&] { http_->Answer(200, std::string(20u << 20, 'x')); }},
      {"truncated", [&] { http_->Answer(200, R"({"Items":[{"armSkuName":)"); }},
  };
  size_t requests = 0;
  for (const auto& b : bads) {
    SCOPED_TRACE(b.name);
    b.arrange();
    EXPECT_TRUE(p->fetchPrices("eastus").empty());
    EXPECT_EQ(http_->RequestCount(), ++requests);  // nothing remembered: every call asks again
    EXPECT_FALSE(store_->GetCache("azure:prices:eastus"));
  }
  // Status and transport failures are logged with the region; a body that does not parse is logged
  // with the parse message.
  std::string log = AzLogText();
  EXPECT_NE(log.find("Prices API error for eastus: HTTP status 500"), std::string::npos);
  EXPECT_NE(log.find("Prices API error for eastus: http: request timed out"), std::string::npos);
  EXPECT_NE(log.find("Prices API parse error: "), std::string::npos);

  http_->Answer(200, Answer({Item("Standard_D2_v5", 0.096)}));
  // The region is lowered, so "EastUS" and "eastus" share one memory entry and one store key, and
  // the second call makes no request.
  EXPECT_EQ(p->fetchPrices("EastUS"), (AzurePriceMap{{"Standard_D2_v5", {0.096, 0}}}));
  EXPECT_EQ(p->fetchPrices("eastus").size(), 1u);
  EXPECT_EQ(http_->RequestCount(), requests + 1);
  EXPECT_TRUE(store_->GetCache("azure:prices:eastus"));
  EXPECT_NE(AzLogText().find("Fetched 1 prices for region eastus"), std::string::npos);
}

std::string Page(std::vector<json> items, std::string next) {
  return json{{"Items", std::move(items)}, {"NextPageLink", std::move(next)}, {"Count", 1}}.dump();
}

// Each page's NextPageLink is followed until it is empty, and a size seen on several pages keeps
// its lowest price. So A ends at 0.05, taken from the second page.
TEST_F(AzureTest, FetchPricesFollowsNextPageLinksOfTheService) {
  const std::string first = AzurePricesURL(kAzurePricesBaseURL, "eastus");
  // The service names its default port in the links it gives.
  const std::string second = "https://prices.azure.com:443/api/retail/prices?$skip=100";
  const std::string third = "https://prices.azure.com/api/retail/prices?$skip=200";
  http_->On(first, Page({Item("A", 0.1)}, second));
  http_->On(second, Page({Item("B", 0.2), Item("A", 0.05)}, third));
  http_->On(third, Page({Item("C", 0.3)}, ""));
  auto p = Provider();
  EXPECT_EQ(p->fetchPrices("eastus"),
            (AzurePriceMap{{"A", {0.05, 0}}, {"B", {0.2, 0}}, {"C", {0.3, 0}}}));
  EXPECT_EQ(http_->RequestCount(), 3u);
  EXPECT_TRUE(store_->GetCache("azure:prices:eastus"));
}

// A link to another host ends the reading after the first page; what was read is still returned.
TEST_F(AzureTest, FetchPricesStopsAtForeignLinksFailuresAndTheBound) {
  const std::string first = AzurePricesURL(kAzurePricesBaseURL, "westus");
  http_->On(first, Page({Item("A", 0.1)}, "https://elsewhere.example/api/retail/prices?x"));
  auto p = Provider();
  EXPECT_EQ(p->fetchPrices("westus"), (AzurePriceMap{{"A", {0.1, 0}}}));
  EXPECT_EQ(http_->RequestCount(), 1u);

  // A later page that fails: what was read serves this call, nothing is kept.
  const std::string north = AzurePricesURL(kAzurePricesBaseURL, "northeurope");
  http_->On(north, Page({Item("A", 0.1)}, "https://prices.azure.com/api/retail/prices?p=2"));
  http_->On("https://prices.azure.com/api/retail/prices?p=2", "oops", 503);
  EXPECT_EQ(p->fetchPrices("northeurope"), (AzurePriceMap{{"A", {0.1, 0}}}));
  EXPECT_FALSE(store_->GetCache("azure:prices:northeurope"));

  // A service that links on for ever is read up to a bound.
  int served = 0;
  // Every page links on, so only the page bound stops the loop. Each page adds one new size, so
  // the map size equals the pages served.
  http_->Handle([&](const platform::HttpRequest&) -> common::Result<platform::HttpResponse> {
    ++served;
    return platform::HttpResponse{
        200, Page({Item("S" + std::to_string(served), 1)},
                  "https://prices.azure.com/api/retail/prices?p=" + std::to_string(served + 1))};
  });
  auto endless = p->fetchPrices("southindia");
  EXPECT_GT(served, 10);
  EXPECT_LE(served, 1000);
  EXPECT_EQ(endless.size(), static_cast<size_t>(served));
}

// A bare number in the store is the older form and is served with no request. A stored value that
// does not decode is passed over, and the prices are fetched again.
TEST_F(AzureTest, FetchPricesReadsTheOlderStoredForm) {
  ASSERT_TRUE(store_->SetCache("azure:prices:westus", R"({"Standard_B1s":0.012})"));
  auto p = Provider();
  EXPECT_EQ(p->fetchPrices("westus"), (AzurePriceMap{{"Standard_B1s", {0.012, 0}}}));
  EXPECT_EQ(http_->RequestCount(), 0u);

  ASSERT_TRUE(store_->SetCache("azure:prices:northeurope", "not json"));
  http_->Answer(200, Answer({}));
  EXPECT_TRUE(p->fetchPrices("northeurope").empty());
  EXPECT_EQ(http_->RequestCount(), 1u);
}

// A quote in the region would close the quoted value in the filter and add terms of its own, so
// the region is refused before any request.
TEST_F(AzureTest, FetchPricesRefusesRegionsThatWouldChangeTheFilter) {
  http_->Answer(200, Answer({Item("S", 1)}));
  auto p = Provider();
  EXPECT_TRUE(p->fetchPrices("eastus' or serviceName eq 'x").empty());
  EXPECT_EQ(http_->RequestCount(), 0u);
}

}  // namespace
}  // namespace skerrymoor::cloud::testing
