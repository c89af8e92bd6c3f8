/*
 * Tests the Google Cloud pricing code: a per-family estimate from vCPUs and GB of RAM, lookup of
 * per-region catalogue rates that falls back to that estimate, and fetchGCPPrices, which reads the
 * price file while it is younger than a week and otherwise pages through the billing catalogue
 * with a bearer token and saves the rates. GCPBillingTest builds its dependencies from a
 * GCPHarness, so the HTTP pages, the token source, the clock and the file path are fakes. Age
 * moves the file's modification time against the fake clock to choose the fresh or the stale path.
 */
#include "cloud/gcp_pricing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cloud/gcp.h"
#include "cloud/gcp_fakes.h"
#include "platform/env.h"
#include "platform/files.h"

namespace skerrymoor::cloud {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::GCPHarness;
using testing::kBillingURL;
using testing::kSecretToken;

// Each family has an hourly rate per vCPU and per GB of RAM, and the estimate is vcpu*core +
// gb*ram. For n2d-standard-2 that is 2*0.027502 + 8*0.003686 = 0.055004 + 0.029488 = 0.084492. n1,
// n2 and a2 share one pair of rates, c2 and c2d another, and m1 and m2 a third.
TEST(GCPEstimates, RatesByFamily) {
  struct Case {
    std::string type;
    long long vcpu;
    double gb;
    double want;
  } cases[] = {
      {"n2d-standard-2", 2, 8, 0.027502 * 2 + 0.003686 * 8},  // 0.084492
      {"e2-medium", 2, 4, 0.021811 * 2 + 0.002923 * 4},
      {"n1-standard-4", 4, 15, 0.031611 * 4 + 0.004237 * 15},
      {"n2-standard-2", 2, 8, 0.031611 * 2 + 0.004237 * 8},
      {"t2a-standard-1", 1, 4, 0.0224 + 0.003 * 4},
      {"c2-standard-4", 4, 16, 0.03398 * 4 + 0.00455 * 16},
      {"c2d-standard-2", 2, 8, 0.03398 * 2 + 0.00455 * 8},
      {"c3-standard-4", 4, 16, 0.03716 * 4 + 0.00498 * 16},
      {"m1-megamem-96", 96, 1433.6, 0.0348 * 96 + 0.0051 * 1433.6},
      {"m2-ultramem-208", 208, 5888, 0.0348 * 208 + 0.0051 * 5888},
      {"a2-highgpu-1g", 12, 85, 0.031611 * 12 + 0.004237 * 85},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(estimateGCPPrice(c.type, c.vcpu, c.gb), c.want, 1e-12) << c.type;
  }
  // The literal total checks the n2d sum apart from the table's own expression, and the next test
  // reuses the same figure.
  EXPECT_NEAR(estimateGCPPrice("n2d-standard-2", 2, 8), 0.084492, 1e-9);
}

TEST(GCPPrices, CatalogueRatesOrEstimates) {
  // us-east1 has n1 core and RAM, an e2 core rate with no RAM rate, and n2 rates that are both
  // zero; europe-west1 has no rates at all.
  GCPRateMap rates = {
      {"us-east1",
       {{"n1-core", 0.03}, {"n1-ram", 0.004}, {"e2-core", 0.02}, {"n2-core", 0.0}, {"n2-ram", 0}}},
  };
  // A nonzero core rate makes the catalogue win, and a missing RAM rate then adds nothing: n1
  // gives 4*0.03 + 15*0.004 = 0.18, and e2 gives 2*0.02 = 0.04. Zero rates, a family without rates
  // and a region without rates all give the estimate.
  struct Case {
    std::string name, region, type;
    long long vcpu;
    double gb;
    double want;
  } cases[] = {
      {"n1 from rates", "us-east1", "n1-standard-4", 4, 15, 0.18},
      {"e2 with a missing ram rate", "us-east1", "e2-standard-2", 2, 8, 0.04},
      {"n2 with zero rates falls back", "us-east1", "n2-standard-2", 2, 8,
       estimateGCPPrice("n2-standard-2", 2, 8)},
      {"n2d is never n2", "us-east1", "n2d-standard-2", 2, 8, 0.084492},
      {"other family by estimate", "us-east1", "c3-standard-4", 4, 16,
       estimateGCPPrice("c3-standard-4", 4, 16)},
      {"region without rates", "europe-west1", "n1-standard-4", 4, 15,
       estimateGCPPrice("n1-standard-4", 4, 15)},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(gcpPrice(rates, c.region, c.type, c.vcpu, c.gb), c.want, 1e-9) << c.name;
  }
}

// Builds one catalogue entry in the shape the parser reads. The price is units plus nanos
// billionths, so units "1" with nanos 500000000 gives 1.5. units and nanos are json, so a case can
// pass a string that does not parse.
json Sku(std::string description, std::vector<std::string> regions, json units, json nanos,
         std::string family = "Compute", std::string usage = "OnDemand",
         std::string group = "CPU") {
  return json{
      {"name", "services/6F81-5844-456A/skus/X"},
      {"skuId", "X"},
      {"description", description},
      {"category",
       {{"serviceDisplayName", "Compute Engine"},
        {"resourceFamily", family},
        {"resourceGroup", group},
        {"usageType", usage}}},
      {"serviceRegions", regions},
      {"pricingInfo", json::array({{{"pricingExpression",
                                     {{"usageUnit", "h"},
                                      {"tieredRates", json::array({{{"unitPrice",
                                                                     {{"currencyCode", "USD"},
                                                                      {"units", units},
                                                                      {"nanos", nanos}}}}})}}}}})}};
}

// An empty next leaves out nextPageToken, which marks the last page.
std::string Page(json skus, std::string next = "") {
  json page{{"skus", skus}};
  if (!next.empty()) {
    page["nextPageToken"] = next;
  }
  return page.dump();
}

class GCPBillingTest : public ::testing::Test {
 protected:
  GCPPriceFetch Fetch() { return fetchGCPPrices(deps); }
  void Age(std::chrono::hours age) {
    // The file looks as old as age when measured against the fake clock, not the real one.
    fs::last_write_time(h.priceFile, std::chrono::file_clock::from_sys(h.clock.Now() - age));
  }

  // The members depend on the ones declared before them, so h, all and deps must keep this order.
  // deps is a copy, so a test can replace deps.token without changing the harness.
  GCPHarness h;
  GCPDeps all = h.Deps();
  GCPPricingDeps deps = all.pricing;
};

// The first page's next token holds +, / , = and &, and the second page is registered only under
// the percent-encoded URL. The fetch must therefore escape the token when it appends pageToken.
TEST_F(GCPBillingTest, PagesThroughTheCatalogueAndSavesTheRates) {
  h.http->On(
      kBillingURL,
      Page(json::array({
               Sku("N1 Predefined Instance Core running in Americas", {"us-east1", "us-central1"},
                   "0", 31611000),
               Sku("N1 Predefined Instance Ram running in Americas", {"us-east1"}, "0", 4237000),
               Sku("Spot Preemptible E2 Instance Core", {"us-east1"}, "0", 1, "Compute",
                   "Preemptible"),
               Sku("E2 Instance Core running in Americas", {"us-east1"}, "1", 500000000),
               Sku("Licensing fee", {"us-east1"}, "5", 0, "License"),
           }),
           "tok+/2=&x"));
  h.http->On(std::string(kBillingURL) + "&pageToken=tok%2B%2F2%3D%26x",
             Page(json::array({
                 Sku("Instance Core running in Belgium", {"europe-west1"}, "0", 35000000, "Compute",
                     "OnDemand", "N1Standard"),
                 Sku("E2 Instance Ram running in Americas", {"us-east1"}, "not-a-number", 2923000),
                 Sku("N2 Instance Core running in Americas", {"us-east1"}, "0", 31000000),
                 Sku("N2 Instance Ram running in Americas", {"us-east1"}, "0", 4000000),
                 Sku("N2D AMD Instance Core running in Americas", {"us-east1"}, "0", 1),
             })));

  auto got = Fetch();
  ASSERT_FALSE(got.error) << got.error->Message();
  // 31611000 nanos make 0.031611. An N1 core SKU with two regions fills both regions. The
  // preemptible and License SKUs add nothing. The Belgian core with group N1Standard becomes
  // n1-core. E2 RAM keeps its nanos although its units do not parse.
  GCPRateMap want = {
      {"us-east1",
       {{"n1-core", 0.031611},
        {"n1-ram", 0.004237},
        {"e2-core", 1.5},
        {"e2-ram", 0.002923},
        {"n2-core", 0.031},
        {"n2-ram", 0.004}}},
      {"us-central1", {{"n1-core", 0.031611}}},
      {"europe-west1", {{"n1-core", 0.035}}},
  };
  // Checking the counts as well shows that no extra key appears, for example from the N2D core at
  // one nano. The NEAR check then shows that it did not change n2-core either.
  ASSERT_EQ(got.rates.size(), want.size());
  for (const auto& [region, keys] : want) {
    for (const auto& [key, value] : keys) {
      EXPECT_NEAR(got.rates[region][key], value, 1e-12) << region << " " << key;
    }
    EXPECT_EQ(got.rates[region].size(), keys.size()) << region;
  }

  // Both pages use the 60-second timeout and carry only the bearer header, and one token serves
  // every page.
  auto requests = h.http->Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.timeout, std::chrono::seconds(60));
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].first, "Authorization");
    EXPECT_EQ(r.headers[0].second, std::string("Bearer ") + kSecretToken);
  }
  EXPECT_EQ(h.tokenCalls, 1);

  // The file holds the rates as one line of JSON, and never the token.
  auto text = platform::ReadFile(h.priceFile);
  ASSERT_TRUE(text);
  // The only newline is the final character, so the rates are written as a single line.
  EXPECT_EQ(text->find('\n'), text->size() - 1);
  EXPECT_EQ(text->find(kSecretToken), std::string::npos);
  // Loading the file again gives exactly the rates that were fetched.
  auto reloaded = loadGCPPricingCache(h.priceFile);
  EXPECT_FALSE(reloaded.error);
  EXPECT_EQ(reloaded.rates, got.rates);
}

TEST_F(GCPBillingTest, AFreshFileIsUsedWithoutTokenOrRequest) {
  saveGCPPricingCache(h.priceFile, {{"us-east1", {{"n1-core", 0.03}, {"n1-ram", 0.004}}}});
  // One hour short of a week, so the file counts as fresh.
  Age(std::chrono::hours(24 * 7 - 1));
  auto got = Fetch();
  EXPECT_FALSE(got.error);
  EXPECT_DOUBLE_EQ(got.rates["us-east1"]["n1-core"], 0.03);
  EXPECT_TRUE(h.http->Requests().empty());
  EXPECT_EQ(h.tokenCalls, 0);
}

TEST_F(GCPBillingTest, AWeekOldFileIsRefreshed) {
  saveGCPPricingCache(h.priceFile, {{"us-east1", {{"n1-core", 0.03}}}});
  // One hour past a week: the fetch runs again and overwrites the file with the new rate.
  Age(std::chrono::hours(24 * 7 + 1));
  h.http->On(kBillingURL,
             Page(json::array({Sku("N1 Predefined Instance Core", {"us-east1"}, "0", 40000000)})));
  auto got = Fetch();
  EXPECT_FALSE(got.error);
  EXPECT_NEAR(got.rates["us-east1"]["n1-core"], 0.04, 1e-12);
  EXPECT_EQ(h.http->Requests().size(), 1u);
  EXPECT_NEAR(loadGCPPricingCache(h.priceFile).rates["us-east1"]["n1-core"], 0.04, 1e-12);
}

// A file that is too new to refetch but cannot be read fully still reports an error. It returns
// the entries that parsed: a non-number rate and a region that is not an object are dropped, while
// n1-core stays. Each case rewrites the file and resets its age to one hour.
TEST_F(GCPBillingTest, CorruptOrPartlyWrongFiles) {
  struct Case {
    std::string name, content;
    GCPRateMap want;
  } cases[] = {
      {"torn", "{\"us-east1\":{\"n1-core\":0.0", {}},
      {"not an object", "[1,2]", {}},
      {"wrong entries skipped",
       R"({"us-east1":{"n1-core":0.03,"n1-ram":"x"},"bad":5})",
       {{"us-east1", {{"n1-core", 0.03}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::WriteFile(h.priceFile, c.content, platform::Access::kOthersRead));
    Age(std::chrono::hours(1));
    auto got = Fetch();
    EXPECT_TRUE(got.error);
    EXPECT_EQ(got.rates, c.want);
    EXPECT_TRUE(h.http->Requests().empty());  // still fresh by age: not refetched
    EXPECT_TRUE(fs::exists(h.priceFile));     // and not deleted
  }
}

// Every failure returns no rates and writes no file, and the token in a transport message is
// replaced by [redacted]. Each case builds its own harness, so no canned page, request or file
// carries over to the next case.
TEST_F(GCPBillingTest, FailuresSaveNothingAndNeverShowTheToken) {
  struct Case {
    std::string name;
    std::function<void(testing::FakeHttpClient&)> setup;
    std::string error;
  } cases[] = {
      {"transport",
       [](auto& http) { http.FailAll(std::string("connect failed, auth ") + kSecretToken); },
       "failed to fetch SKUs: connect failed, auth [redacted]"},
      {"HTTP status", [](auto& http) { http.On(kBillingURL, R"({"error":{"code":401}})", 401); },
       "failed to fetch SKUs: HTTP status 401"},
      {"not JSON", [](auto& http) { http.On(kBillingURL, "<html>busy</html>"); },
       "failed to parse SKUs: invalid JSON"},
      {"skus not a list", [](auto& http) { http.On(kBillingURL, R"({"skus":{}})"); },
       "failed to parse SKUs: skus is not a list"},
      {"second page fails",
       [](auto& http) {
         // The first page parses but the second does not. The whole fetch fails, and the first
         // page's rates are dropped as well.
         http.On(kBillingURL,
                 Page(json::array({Sku("N1 Predefined Instance Core", {"r"}, "0", 1)}), "t2"));
         http.On(std::string(kBillingURL) + "&pageToken=t2", "{");
       },
       "failed to parse SKUs: invalid JSON"},
      {"page token loop",
       [](auto& http) {
         // The second page returns the same token it was called with. The fetch stops with an
         // error instead of asking for that page forever.
         http.On(kBillingURL, Page(json::array(), "again"));
         http.On(std::string(kBillingURL) + "&pageToken=again", Page(json::array(), "again"));
       },
       "failed to fetch SKUs: repeated page token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GCPHarness local;
    c.setup(*local.http);
    auto got = fetchGCPPrices(local.Deps().pricing);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->Message(), c.error);
    EXPECT_TRUE(got.rates.empty());
    EXPECT_FALSE(fs::exists(local.priceFile));
  }
}

// A page with no skus field, or with null skus, counts as empty. The fetch succeeds, but with no
// rates there is nothing to save.
TEST_F(GCPBillingTest, PagesWithoutSkusAndEmptyCatalogues) {
  h.http->On(kBillingURL, R"({"nextPageToken":"p2"})");
  h.http->On(std::string(kBillingURL) + "&pageToken=p2", R"({"skus":null})");
  auto got = Fetch();
  EXPECT_FALSE(got.error);
  EXPECT_TRUE(got.rates.empty());
  // Nothing worth keeping: the next listing asks again instead of a week of estimates.
  EXPECT_FALSE(fs::exists(h.priceFile));
}

TEST_F(GCPBillingTest, TokenFailure) {
  // The wrapped error adds a prefix to the message but keeps the kExitStatus kind, and no request
  // is sent.
  deps.token = []() -> common::Result<std::string> {
    return common::FailKind(common::kExitStatus, "exit status 1");
  };
  auto got = Fetch();
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->Message(), "failed to get gcloud token: exit status 1");
  EXPECT_TRUE(got.error->Is(common::kExitStatus));
  EXPECT_TRUE(h.http->Requests().empty());

  // An empty token is also an error, before any request.
  deps.token = []() -> common::Result<std::string> { return std::string(); };
  got = Fetch();
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->Message(), "failed to get gcloud token: empty token");
}

TEST(GCPPricingFile, SaveCreatesTheFolderAndIgnoresFailures) {
  auto dir = platform::TempDir::Create("gcp-save-");
  ASSERT_TRUE(dir);
  // The folders a and b do not exist yet, and saving creates them.
  fs::path nested = dir->Path() / "a" / "b" / "gcp_pricing_cache.json";
  saveGCPPricingCache(nested, {{"r", {{"n1-core", 1.25}}}});
  // The rates are written as compact JSON followed by one newline.
  EXPECT_EQ(*platform::ReadFile(nested), "{\"r\":{\"n1-core\":1.25}}\n");
  // A folder in the file's place: nothing is written, nothing thrown.
  fs::path blocked = dir->Path() / "blocked";
  fs::create_directories(blocked);
  // When a folder sits in the file's place, saving writes nothing and throws nothing.
  saveGCPPricingCache(blocked, {{"r", {{"n1-core", 1}}}});
  EXPECT_TRUE(fs::is_directory(blocked));
  // A missing file gives an error and empty rates.
  auto missing = loadGCPPricingCache(dir->Path() / "none.json");
  EXPECT_TRUE(missing.error);
  EXPECT_TRUE(missing.rates.empty());
}

#ifdef HELPER_CHILD_PATH
// The real token source against a stand-in "gcloud" that fails: only the exit
// status reaches the error, and a missing tool is "not installed".
TEST(GCPToken, RealSourceReportsOnlyTheExitStatus) {
  auto dir = platform::TempDir::Create("gcp-path-");
  ASSERT_TRUE(dir);
  fs::path helper(HELPER_CHILD_PATH);
  // The helper is copied as gcloud with the helper's own extension, so the PATH search finds it on
  // each platform.
  fs::copy_file(helper, dir->Path() / ("gcloud" + helper.extension().string()));
  {
    // PATH names only the temporary folder, so this gcloud is the one that runs. It exits with
    // status 64, and the error holds nothing but that status.
    platform::ScopedEnv path("PATH", dir->Path().string());
    EXPECT_TRUE(NewGCPProvider(nullptr)->IsInstalled());
    auto token = gcloudAccessToken();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().Message(), "exit status 64");

    GCPHarness h;
    GCPPricingDeps deps = h.Deps().pricing;
    // A null token source makes the fetch use gcloudAccessToken, as the matching message shows.
    deps.token = nullptr;
    auto got = fetchGCPPrices(deps);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->Message(), "failed to get gcloud token: exit status 64");
    EXPECT_TRUE(h.http->Requests().empty());
  }
  // The inner scope has already ended the first PATH override. A PATH to a folder that does not
  // exist then makes gcloud missing, and the error kind becomes kNotInstalled.
  platform::ScopedEnv empty("PATH", (dir->Path() / "nothing").string());
  EXPECT_FALSE(NewGCPProvider(nullptr)->IsInstalled());
  auto missing = gcloudAccessToken();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(common::kNotInstalled));
}
#endif

}  // namespace
}  // namespace skerrymoor::cloud
