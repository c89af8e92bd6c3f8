/*
 * Tests the AWS adapter's catalog side. It covers the fixed tables (regional price multipliers,
 * Arm type detection, zone-to-region, pricing locations and the image menu) and price-list
 * decoding. It also covers the provider's region, image, offer and price lookups through a
 * FakeRunner that answers scripted argument lists, checking which results are kept in memory and
 * which are asked for again. A background price download must stop when the provider is destroyed.
 * The last group runs over a real db::DB in a temporary file: what one provider stores, a fresh
 * provider on the same store serves without running the tool.
 */
#include "cloud/aws_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "cloud/aws.h"
#include "cloud/aws_fixture.h"
#include "db/db.h"
#include "platform/files.h"

namespace skerrymoor::cloud {
namespace {

using testing::AWSProviderTest;
using testing::DescribeImageCall;
using ::testing::ElementsAre;
using testing::FakeRunner;
using ::testing::HasSubstr;
using testing::LatestAMICall;
using testing::PricingCall;
using testing::TestDeps;
using ::testing::UnorderedElementsAreArray;

using Args = std::vector<std::string>;

// Scripted answers and CountOf checks use this exact argument list, so any change to the adapter's
// query must be mirrored here.
const Args kRegionsCall = {"ec2",      "describe-regions",
                           "--query",  "Regions[*].{RegionName:RegionName,Endpoint:Endpoint}",
                           "--output", "json"};

// The region goes into the arguments exactly as given, which OffersAreStoredUnderTheRegionAsGiven
// relies on with a mixed-case name.
Args InstanceTypesCall(const std::string& region) {
  return {"ec2",
          "describe-instance-types",
          "--query",
          "InstanceTypes[*].{InstanceType:InstanceType,VCpuInfo:VCpuInfo,MemoryInfo:MemoryInfo,"
          "ProcessorInfo:ProcessorInfo}",
          "--region",
          region,
          "--output",
          "json"};
}

// One price document as the pricing service prints it (a JSON text inside JSON).
std::string PriceDoc(const std::string& type, const std::string& usd) {
  // Builds the nested path product.attributes.instanceType, and terms.OnDemand, then one term, one
  // price dimension and pricePerUnit.USD. The price is a string, as the decoder must parse it.
  nlohmann::json doc = {
      {"product", {{"attributes", {{"instanceType", type}}}}},
      {"terms",
       {{"OnDemand",
         {{"T1", {{"priceDimensions", {{"D1", {{"pricePerUnit", {{"USD", usd}}}}}}}}}}}}}};
  return doc.dump();
}

std::string PriceList(const std::vector<std::string>& docs) {
  // Each document goes into the array as a string, not an object, so the decoder has to parse JSON
  // found inside JSON.
  return nlohmann::json{{"PriceList", docs}}.dump();
}

// t3.micro lists both architectures. x9.odd has its vCPU count as a string, its memory as a float
// and a null ProcessorInfo. The offer test expects all of these to decode: 4 vCPUs, 1.5 GB and
// x86.
const char* kInstanceTypes = R"([
  {"InstanceType":"t4g.small","VCpuInfo":{"DefaultVCpus":2},"MemoryInfo":{"SizeInMiB":2048},
   "ProcessorInfo":{"SupportedArchitectures":["arm64"]}},
  {"InstanceType":"m6g.large","VCpuInfo":{"DefaultVCpus":2},"MemoryInfo":{"SizeInMiB":8192},
   "ProcessorInfo":{"SupportedArchitectures":["arm64"]}},
  {"InstanceType":"c5.large","VCpuInfo":{"DefaultVCpus":2},"MemoryInfo":{"SizeInMiB":4096},
   "ProcessorInfo":{"SupportedArchitectures":["x86_64"]}},
  {"InstanceType":"t3.micro","VCpuInfo":{"DefaultVCpus":2},"MemoryInfo":{"SizeInMiB":1024},
   "ProcessorInfo":{"SupportedArchitectures":["x86_64","arm64"]}},
  {"InstanceType":"x9.odd","VCpuInfo":{"DefaultVCpus":"4"},"MemoryInfo":{"SizeInMiB":1536.0},
   "ProcessorInfo":null}
])";

// Takes its provider, runner and Restart from AWSProviderTest.
class AWSCatalogTest : public AWSProviderTest {};

// ---------------------------------------------------------------- tables

TEST(AWSCatalogTablesTest, EstimatesScaleTheBasePriceByRegion) {
  struct Case {
    const char* region;
    double multiplier;
  } cases[] = {{"eu-west-1", 1.1},    {"us-east-2", 1.0},   {"sa-east-1", 1.25},
               {"ap-south-1", 1.15},  {"af-south-1", 1.2},  {"me-central-1", 1.15},
               {"ca-central-1", 1.0}, {"il-central-1", 1.0}};
  auto runner = std::make_shared<FakeRunner>();
  auto provider = NewAWSProviderWith(nullptr, TestDeps(runner));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    auto prices = provider->estimatePrices(c.region);
    // Every region gets the full table of 51 types, not only the changed ones.
    EXPECT_EQ(prices.size(), 51u);
    // For example, t3.micro in eu-west-1 is 0.0104 × 1.1 = 0.01144.
    EXPECT_DOUBLE_EQ(prices.at("t3.micro"), 0.0104 * c.multiplier);
    EXPECT_DOUBLE_EQ(prices.at("m5.24xlarge"), 4.608 * c.multiplier);
  }
  // Fixed literal results pin the arithmetic independently of the table: sa-east-1 gives 0.0104 ×
  // 1.25 = 0.013.
  EXPECT_NEAR(provider->estimatePrices("eu-west-1").at("t3.micro"), 0.01144, 1e-12);
  EXPECT_NEAR(provider->estimatePrices("sa-east-1").at("t3.micro"), 0.013, 1e-12);
}

TEST(AWSCatalogTablesTest, ArmTypesZonesAndPricingLocations) {
  for (const char* t : {"t4g.small", "m7g.large", "x2gd.xlarge", "a1.medium", "hpc7g.4xlarge",
                        "is4gen.large", "im4gn.large", "c6gn.large"}) {
    EXPECT_TRUE(isARMInstanceType(t)) << t;
  }
  // A bare family without a size ("t4g") and a family that only starts like an Arm one ("m6gx")
  // are both x86.
  for (const char* t : {"t3.micro", "c5.large", "m6i.large", "t4g", "m6gx.large"}) {
    EXPECT_FALSE(isARMInstanceType(t)) << t;
  }
  // A zone loses its trailing letter. An empty zone stays empty.
  EXPECT_EQ(awsZoneRegion("ap-southeast-2c"), "ap-southeast-2");
  EXPECT_EQ(awsZoneRegion(""), "");
  EXPECT_EQ(AWSPricingLocation("sa-east-1"), "South America (Sao Paulo)");
  EXPECT_EQ(AWSPricingLocation("eu-central-2"), "Europe (Zurich)");
  // A region with no pricing location never reaches the pricing service; see the end of
  // PricesStayEstimatedWhenThePricingAnswerIsUnusable.
  EXPECT_EQ(AWSPricingLocation("mx-central-1"), std::nullopt);
  EXPECT_EQ(AWSImageMenu().size(), 16u);
  // Every Arm row is its x86 sister plus " (ARM)": the auto-correction relies on it.
  for (const auto& row : AWSImageMenu()) {
    std::string_view name = row.displayName;
    if (name.ends_with(" (ARM)")) {
      EXPECT_EQ(row.architecture, "arm64");
      // 6 is the length of " (ARM)", so sister is the display name without that suffix.
      std::string sister(name.substr(0, name.size() - 6));
      bool found = false;
      for (const auto& other : AWSImageMenu()) {
        found = found || (other.displayName == sister && other.architecture == "x86_64");
      }
      EXPECT_TRUE(found) << name;
    }
  }
}

TEST(AWSCatalogTablesTest, PriceListDecodingSkipsBadDocuments) {
  // Only the first and last documents are usable. All the others must be skipped without failing
  // the whole list.
  std::vector<std::string> docs = {
      PriceDoc("t3.micro", "0.0110000000"),
      "{not json",
      PriceDoc("", "0.5"),                   // no instance type
      PriceDoc("c5.large", "abc"),           // not a number
      PriceDoc("m5.large", "0.0000000000"),  // free: not a price
      R"({"product":{"attributes":{"instanceType":"r5.large"}},"terms":{"OnDemand":{}}})",
      R"({"product":{"attributes":{"instanceType":"r5.large"}},"terms":null})",
      PriceDoc("t3.micro", "0.0120000000"),  // a later document wins
  };
  auto prices = parseAWSPriceList(PriceList(docs));
  ASSERT_TRUE(prices) << prices.error().Message();
  EXPECT_EQ(prices->size(), 1u);
  // Both t3.micro documents are valid, and the later 0.012 replaces 0.011.
  EXPECT_DOUBLE_EQ(prices->at("t3.micro"), 0.012);

  for (const char* bad :
       {"", "<html><body>502 Bad Gateway</body></html>", "[1,2", "[]", "\"text\""}) {
    EXPECT_FALSE(parseAWSPriceList(bad)) << bad;
  }
  // A null PriceList is an empty map, not an error.
  auto empty = parseAWSPriceList(R"({"PriceList":null})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// ---------------------------------------------------------------- regions

TEST_F(AWSCatalogTest, RegionsFallBackWithoutCachingWhenTheToolFails) {
  // The third argument false scripts a tool failure with that output.
  runner->Then(kRegionsCall, "Could not connect", false);
  // Two calls, each returning the same four built-in regions, and the tool asked twice: a fallback
  // is never remembered.
  for (int i = 0; i < 2; ++i) {
    auto regions = provider->GetRegions();
    ASSERT_TRUE(regions);
    ASSERT_EQ(regions->size(), 4u);
    EXPECT_EQ((*regions)[0].ID, "us-east-1");
    EXPECT_EQ((*regions)[0].Name, "US East (N. Virginia)");
    EXPECT_EQ((*regions)[3].Name, "Asia Pacific (Singapore)");
    EXPECT_EQ((*regions)[3].Cloud, "aws");
    EXPECT_EQ((*regions)[3].GeoCity, "");
  }
  EXPECT_EQ(runner->CountOf(kRegionsCall), 2u);  // nothing was cached
}

TEST_F(AWSCatalogTest, RegionsArePlacedAndRemembered) {
  runner->Then(kRegionsCall,
               R"([{"RegionName":"eu-north-1","Endpoint":"ec2.eu-north-1.amazonaws.com"},
                   {"RegionName":"us-east-1","Endpoint":null}])");
  auto regions = provider->GetRegions();
  ASSERT_TRUE(regions);
  ASSERT_EQ(regions->size(), 2u);
  EXPECT_EQ((*regions)[0].ID, "eu-north-1");
  // The tool gives no display name, so the ID is used. GeoCity and Latitude come from placing the
  // region, since the output carries neither.
  EXPECT_EQ((*regions)[0].Name, "eu-north-1");
  EXPECT_EQ((*regions)[0].GeoCity, "City of eu-north-1");
  EXPECT_DOUBLE_EQ((*regions)[0].Latitude, 1.5);
  ASSERT_TRUE(provider->GetRegions());
  // The second GetRegions is served from memory.
  EXPECT_EQ(runner->CountOf(kRegionsCall), 1u);
}

TEST_F(AWSCatalogTest, RegionsThatDoNotDecodeAreAnError) {
  // An object instead of an array is a decode error, and unlike a tool failure it gets no
  // fallback.
  runner->Then(kRegionsCall, R"({"Regions": "oops"})");
  auto regions = provider->GetRegions();
  ASSERT_FALSE(regions);
  EXPECT_THAT(regions.error().Message(), HasSubstr("failed to parse regions: "));
}

// ---------------------------------------------------------------- images

TEST_F(AWSCatalogTest, ImageMenuAsksForEachRowAndKeepsWhatIsFoundInMenuOrder) {
  const auto& menu = AWSImageMenu();
  for (size_t i = 0; i < menu.size(); ++i) {
    std::string answer = "None\n";
    // "None" means the lookup found no image for that row.
    if (menu[i].displayName == "Ubuntu 24.04 LTS") {
      answer = "ami-u24x\n";
    }
    if (menu[i].displayName == "Ubuntu 24.04 LTS (ARM)") {
      answer = "ami-u24a\n";
    }
    if (menu[i].displayName == "Debian 12") {
      // Surrounding spaces in the tool output do not stop Debian 12 from counting as found.
      answer = "  ami-d12 \n";
    }
    if (menu[i].displayName == "Fedora") {
      // Fedora's lookup fails, which is different from an answer of "None".
      runner->Then(LatestAMICall("eu-west-1", menu[i]), "", false);
      continue;
    }
    runner->Then(LatestAMICall("eu-west-1", menu[i]), answer);
  }
  auto images = provider->GetImages("eu-west-1");
  ASSERT_TRUE(images);
  // Only found rows are returned, in menu order rather than lookup order.
  EXPECT_THAT(*images, ElementsAre("Ubuntu 24.04 LTS", "Debian 12", "Ubuntu 24.04 LTS (ARM)"));
  // The lookups run a few at a time, so they may begin in any order.
  std::vector<std::vector<std::string>> expected;
  for (const auto& row : menu) {
    expected.push_back(LatestAMICall("eu-west-1", row));
  }
  EXPECT_THAT(runner->Calls(), UnorderedElementsAreArray(expected));
  EXPECT_EQ(provider->GetImageArch("eu-west-1", "Ubuntu 24.04 LTS (ARM)"), "arm64");
  EXPECT_EQ(provider->GetImageArch("eu-west-1", "Debian 12"), "x86_64");
  // A name not in the menu defaults to x86_64.
  EXPECT_EQ(provider->GetImageArch("eu-west-1", "Unknown"), "x86_64");

  // One lookup failed, so the menu is not remembered: the next call asks again,
  // and once every lookup answers, memory serves the call after.
  for (const auto& row : menu) {
    if (row.displayName == "Fedora") {
      // Only Fedora is scripted again, now answering "None" so that every lookup succeeds.
      runner->Then(LatestAMICall("eu-west-1", row), "None");
    }
  }
  ASSERT_TRUE(provider->GetImages("eu-west-1"));
  // 32 is 16 lookups from the first call plus 16 from this one: the partial menu was not
  // remembered.
  EXPECT_EQ(runner->Calls().size(), 32u);
  ASSERT_TRUE(provider->GetImages("eu-west-1"));
  // Now that the menu is complete it is remembered, and no further lookups run.
  EXPECT_EQ(runner->Calls().size(), 32u);

  EXPECT_EQ(provider->findEquivalentImage("Ubuntu 24.04 LTS", "arm64"), "Ubuntu 24.04 LTS (ARM)");
  EXPECT_EQ(provider->findEquivalentImage("Ubuntu 24.04 LTS (ARM)", "x86_64"), "Ubuntu 24.04 LTS");
  EXPECT_EQ(provider->findEquivalentImage("Debian 11", "arm64"), "");
  // Debian 12 (ARM) was not found in the looked-up region, so no equivalent is offered.
  EXPECT_EQ(provider->findEquivalentImage("Debian 12", "arm64"), "");  // not in any region
}

TEST_F(AWSCatalogTest, NoImageFoundGivesTheFallbackMenuWhichDoesNotValidate) {
  for (const auto& row : AWSImageMenu()) {
    runner->Then(LatestAMICall("ap-east-1", row), "None");
  }
  auto images = provider->GetImages("ap-east-1");
  ASSERT_TRUE(images);
  // With no row found, three fixed names are returned.
  EXPECT_THAT(*images, ElementsAre("Amazon Linux 2023", "Ubuntu 24.04 LTS", "Debian 12"));

  // The fallback name is not resolved to an AMI and is described as the ID itself. Its failure
  // reads as not found.
  runner->Then(DescribeImageCall("Debian 12", "ap-east-1"),
               "An error occurred (InvalidAMIID.Malformed)", false);
  auto valid = provider->ValidateImage("Debian 12", "ap-east-1");
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error().Message(), "AMI 'Debian 12' not found in region 'ap-east-1'");
}

TEST_F(AWSCatalogTest, ValidateImageResolvesNamesAndReadsTheState) {
  const auto& menu = AWSImageMenu();
  for (const auto& row : menu) {
    runner->Then(LatestAMICall("us-east-1", row),
                 row.displayName == "Amazon Linux 2023" ? "ami-al23" : "None");
  }
  auto describe = [](const std::string& id) { return DescribeImageCall(id, "us-east-1"); };
  runner->Then(describe("ami-al23"), R"({"Images":[{"State":"available"}]})");
  EXPECT_TRUE(provider->ValidateImage("Amazon Linux 2023", "us-east-1"));
  // A menu name not looked up yet costs its own lookup only, not the menu's.
  EXPECT_EQ(runner->Calls().size(), 2u);

  struct Case {
    const char* ami;
    const char* output;
    bool ok;
    const char* message;
  } cases[] = {
      {"ami-pend", R"({"Images":[{"State":"pending"}]})", true,
       "AMI 'ami-pend' is not available (state: pending)"},
      {"ami-none", R"({"Images":[]})", true, "AMI 'ami-none' not found in region 'us-east-1'"},
      {"ami-html", "<html>", true, "AMI 'ami-html' not found in region 'us-east-1'"},
      {"ami-list", R"([{"State":"available"}])", true,
       "AMI 'ami-list' not found in region 'us-east-1'"},
      {"ami-gone", "InvalidAMIID.NotFound", false,
       "AMI 'ami-gone' not found in region 'us-east-1'"},
  };
  for (const Case& c : cases) {
    runner->Then(describe(c.ami), c.output, c.ok);
    auto st = provider->ValidateImage(c.ami, "us-east-1");
    ASSERT_FALSE(st) << c.ami;
    EXPECT_EQ(st.error().Message(), c.message);
  }
}

// ---------------------------------------------------------------- offers and prices

TEST_F(AWSCatalogTest, OffersCarrySizeArchitectureClassAndEstimatedPrice) {
  runner->Then(InstanceTypesCall("eu-west-1"), kInstanceTypes);
  // Pricing fails, so the prices are eu-west-1 estimates (×1.1). Types with no estimate get 0.
  runner->Then(PricingCall("EU (Ireland)"), "throttled", false);
  auto offers = provider->ListOffers("eu-west-1");
  ASSERT_TRUE(offers) << offers.error().Message();
  ASSERT_EQ(offers->size(), 5u);
  struct Want {
    const char* sku;
    long long vcpu;
    double ram;
    const char* arch;
    const char* perf;
    double price;
  } want[] = {
      {"t4g.small", 2, 2.0, "arm", "shared", 0},
      {"m6g.large", 2, 8.0, "arm", "dedicated", 0},
      {"c5.large", 2, 4.0, "x86", "dedicated", 0.085 * 1.1},
      {"t3.micro", 2, 1.0, "arm", "shared", 0.0104 * 1.1},  // both architectures: arm
      {"x9.odd", 4, 1.5, "x86", "dedicated", 0},
  };
  for (size_t i = 0; i < 5; ++i) {
    const auto& o = (*offers)[i];
    SCOPED_TRACE(want[i].sku);
    EXPECT_EQ(o.ProviderSKU, want[i].sku);
    EXPECT_EQ(o.VCPU, want[i].vcpu);
    EXPECT_DOUBLE_EQ(o.RAMGb, want[i].ram);
    EXPECT_EQ(o.Arch, want[i].arch);
    EXPECT_EQ(o.Perf, want[i].perf);
    EXPECT_DOUBLE_EQ(o.PricePerHour, want[i].price);
    EXPECT_EQ(o.Cloud, "aws");
    EXPECT_EQ(o.Region.ID, "eu-west-1");
    EXPECT_EQ(o.Region.GeoCity, "City of eu-west-1");
    EXPECT_EQ(o.DiskType, "");
  }
  // Remembered: no second tool run.
  ASSERT_TRUE(provider->ListOffers("eu-west-1"));
  // The second ListOffers is served from memory.
  EXPECT_EQ(runner->CountOf(InstanceTypesCall("eu-west-1")), 1u);
}

TEST_F(AWSCatalogTest, BackgroundFetchReplacesEstimatesForTheNextFreshList) {
  runner->Then(InstanceTypesCall("us-west-2"), kInstanceTypes);
  runner->Then(PricingCall("US West (Oregon)"),
               PriceList({PriceDoc("t3.micro", "0.0110"), PriceDoc("m6g.large", "0.0770")}));
  auto first = provider->ListOffers("us-west-2");
  ASSERT_TRUE(first);
  // The first list does not wait for pricing: t3.micro shows the base estimate 0.0104, since
  // us-west-2 uses a multiplier of 1.0.
  EXPECT_DOUBLE_EQ((*first)[3].PricePerHour, 0.0104);  // the estimate, at once
  // The test waits so that the fetched prices are in place before the fresh list.
  provider->WaitForBackgroundTasks();
  EXPECT_EQ(runner->CountOf(PricingCall("US West (Oregon)")), 1u);

  // ListOffersFresh runs instance types again but reuses the fetched prices.
  auto fresh = provider->ListOffersFresh("us-west-2");
  ASSERT_TRUE(fresh);
  EXPECT_DOUBLE_EQ((*fresh)[3].PricePerHour, 0.011);
  EXPECT_DOUBLE_EQ((*fresh)[1].PricePerHour, 0.077);
  // c5.large had an estimate but is missing from the fetched list, so it drops to 0.
  EXPECT_DOUBLE_EQ((*fresh)[2].PricePerHour, 0);  // real prices replace the whole map
  EXPECT_EQ(runner->CountOf(InstanceTypesCall("us-west-2")), 2u);
  EXPECT_EQ(runner->CountOf(PricingCall("US West (Oregon)")), 1u);  // prices not asked again
}

TEST_F(AWSCatalogTest, PricesStayEstimatedWhenThePricingAnswerIsUnusable) {
  struct Case {
    const char* region;
    const char* location;
    std::string output;
    bool ok;
  } cases[] = {
      {"eu-west-2", "EU (London)", "AccessDenied", false},
      {"eu-west-3", "EU (Paris)", "<html>oops</html>", true},
      {"eu-north-1", "EU (Stockholm)", PriceList({"{broken", PriceDoc("t3.micro", "n/a")}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    // Covers a tool failure, an HTML answer, and a list where every document is bad.
    runner->Then(PricingCall(c.location), c.output, c.ok);
    auto prices = provider->fetchPrices(c.region);
    provider->WaitForBackgroundTasks();
    // After the background attempt, estimates are still returned and are the same map as before.
    EXPECT_EQ(provider->fetchPrices(c.region), prices);
    EXPECT_DOUBLE_EQ(prices.at("t3.micro"), 0.0104 * 1.1);
  }
  // A region the pricing table does not know never reaches the pricing service
  // (an unexpected call would fail this test).
  auto unknown = provider->fetchPrices("mx-central-1");
  provider->WaitForBackgroundTasks();
  // mx-central-1 has no pricing location, so only the base estimate is used, with t3.micro
  // unscaled.
  EXPECT_DOUBLE_EQ(unknown.at("t3.micro"), 0.0104);
}

TEST_F(AWSCatalogTest, OfferListFailuresAreWrappedAndNotCached) {
  runner->Then(InstanceTypesCall("eu-west-1"), "boom", false);
  auto failed = provider->ListOffers("eu-west-1");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Message(), HasSubstr("failed to list instance types: "));

  // Empty text, truncated JSON and an object instead of an array each fail to parse. A Restart
  // before each keeps cases apart.
  for (const char* bad : {"", "[{\"InstanceType\":", "{\"InstanceTypes\":[]}"}) {
    Restart();
    runner->Then(InstanceTypesCall("eu-west-1"), bad);
    auto offers = provider->ListOffers("eu-west-1");
    ASSERT_FALSE(offers) << bad;
    EXPECT_THAT(offers.error().Message(), HasSubstr("failed to parse instance types: "));
  }
  // JSON null is an empty list, remembered like any other.
  Restart();
  runner->Then(InstanceTypesCall("eu-west-1"), "null");
  // Pricing is scripted to fail because an offer list, even an empty one, triggers a price fetch.
  runner->Then(PricingCall("EU (Ireland)"), "", false);
  auto none = provider->ListOffers("eu-west-1");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace skerrymoor::cloud

namespace skerrymoor::cloud {
namespace {

// The same adapter parts over a real store in a temporary file.
class AWSCatalogStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::Create("aws-store-");
    ASSERT_TRUE(dir);
    tmp.emplace(std::move(*dir));
    auto opened = db::DB::New(tmp->Path() / "skerrymoor.db");
    ASSERT_TRUE(opened) << opened.error().Message();
    // One store shared by the providers of a test stands for the files kept between two runs.
    store = std::move(*opened);
  }
  std::unique_ptr<AWSProvider> Fresh(std::shared_ptr<FakeRunner> r) {
    // Each call makes a new provider with empty memory on the same store, as a fresh program start
    // would.
    return NewAWSProviderWith(store.get(), TestDeps(std::move(r)));
  }

  std::optional<platform::TempDir> tmp;
  std::unique_ptr<db::DB> store;
};

// A price download that runs until it is cancelled.
class EndlessDownloadRunner : public FakeRunner {
 public:
  // Loops until cancelled, with a 20 s limit so a missing cancel fails the test instead of hanging
  // it.
  CommandResult RunCancellable(const Args& args, const std::atomic<bool>& cancel) override {
    EXPECT_EQ(args, PricingCall("EU (Ireland)"));
    entered = true;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cancel && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sawCancel = cancel.load();
    return {"", common::Error("cancelled")};
  }
  // Atomic because the background task writes these flags while the test thread reads them.
  std::atomic<bool> entered{false};
  std::atomic<bool> sawCancel{false};
};

TEST(AWSBackgroundStopTest, QuitStopsAPriceDownloadUnderWay) {
  auto runner = std::make_shared<EndlessDownloadRunner>();
  runner->Otherwise([](const FakeRunner::Args&) { return CommandResult{"{}", std::nullopt}; });
  auto provider = NewAWSProviderWith(nullptr, TestDeps(runner));
  (void)provider->fetchPrices("eu-west-1");
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits until the download is really under way before destroying the provider.
  while (!runner->entered && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(runner->entered);
  // Destroying the provider must set the cancel flag and wait, so sawCancel is already true on the
  // next line.
  provider.reset();  // the quit
  EXPECT_TRUE(runner->sawCancel);
  // Once stopped, no new download starts.
  auto again = NewAWSProviderWith(nullptr, TestDeps(runner));
  // Stopped before any fetch: fetchPrices still returns, but no download starts.
  again->StopBackgroundTasks();
  runner->entered = false;
  (void)again->fetchPrices("eu-west-1");
  again->WaitForBackgroundTasks();
  EXPECT_FALSE(runner->entered);
}

TEST_F(AWSCatalogStoreTest, OnlyACompleteImageMenuIsStored) {
  auto runner = std::make_shared<FakeRunner>();
  auto p = Fresh(runner);
  const auto& menu = AWSImageMenu();
  for (size_t i = 0; i < menu.size(); ++i) {
    // Row 0 is found, row 3's lookup fails, and the rest answer "None".
    runner->Then(LatestAMICall("eu-west-1", menu[i]), i == 0 ? "ami-1" : "None", i != 3);
  }
  auto partial = p->GetImages("eu-west-1");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->size(), 1u);
  // A menu with a failed lookup is not written to the store.
  EXPECT_FALSE(store->GetCache("aws:images:v3:eu-west-1"));

  // Nothing found at all: the fallback names are not stored either.
  for (const auto& row : menu) {
    runner->Then(LatestAMICall("eu-west-2", row), "None");
  }
  ASSERT_TRUE(p->GetImages("eu-west-2"));
  EXPECT_FALSE(store->GetCache("aws:images:v3:eu-west-2"));

  // Row 3 now answers "None", so every lookup has an answer and the menu is stored.
  runner->Then(LatestAMICall("eu-west-1", menu[3]), "None");
  ASSERT_TRUE(p->GetImages("eu-west-1"));
  EXPECT_TRUE(store->GetCache("aws:images:v3:eu-west-1"));
}

TEST_F(AWSCatalogStoreTest, RegionsImagesAndRealPricesServeTheNextRunFromTheStore) {
  auto first = std::make_shared<FakeRunner>();
  auto p1 = Fresh(first);
  first->Then(kRegionsCall, R"([{"RegionName":"eu-west-1"}])");
  ASSERT_TRUE(p1->GetRegions());
  for (const auto& row : AWSImageMenu()) {
    first->Then(LatestAMICall("eu-west-1", row),
                row.displayName == "Debian 12 (ARM)" ? "ami-d12a" : "None");
  }
  ASSERT_TRUE(p1->GetImages("eu-west-1"));
  first->Then(PricingCall("EU (Ireland)"), PriceList({PriceDoc("t3.micro", "0.0114")}));
  // The real prices fetched here are what the second provider must read back.
  p1->fetchPrices("eu-west-1");
  p1->WaitForBackgroundTasks();

  // A second run with a tool that answers nothing but the image check.
  auto second = std::make_shared<FakeRunner>();
  auto p2 = Fresh(second);
  auto regions = p2->GetRegions();
  ASSERT_TRUE(regions);
  ASSERT_EQ(regions->size(), 1u);
  EXPECT_EQ((*regions)[0].GeoCity, "City of eu-west-1");
  auto images = p2->GetImages("eu-west-1");
  ASSERT_TRUE(images);
  EXPECT_THAT(*images, ElementsAre("Debian 12 (ARM)"));
  EXPECT_EQ(p2->GetImageArch("eu-west-1", "Debian 12 (ARM)"), "arm64");
  second->Then(DescribeImageCall("ami-d12a", "eu-west-1"), R"({"Images":[{"State":"available"}]})");
  EXPECT_TRUE(p2->ValidateImage("Debian 12 (ARM)", "eu-west-1"));
  auto prices = p2->fetchPrices("eu-west-1");
  EXPECT_EQ(prices.size(), 1u);
  // The stored real price, not an estimate.
  EXPECT_DOUBLE_EQ(prices["t3.micro"], 0.0114);
  p2->WaitForBackgroundTasks();
  EXPECT_EQ(second->Calls().size(), 1u);  // only the image check

  auto catalog = store->GetImageByProvider("aws", "Debian 12 (ARM)");
  ASSERT_TRUE(catalog);
  // The SSH user comes from the image catalog for this name.
  EXPECT_EQ(catalog->SSHUser, "admin");
}

TEST_F(AWSCatalogStoreTest, EstimatesAreNeverStored) {
  auto r = std::make_shared<FakeRunner>();
  auto p = Fresh(r);
  r->Then(PricingCall("EU (Ireland)"), "", false);
  p->fetchPrices("eu-west-1");
  p->WaitForBackgroundTasks();
  // After a failed pricing fetch nothing is written under the region's price key.
  EXPECT_FALSE(store->GetCache("aws:prices:eu-west-1"));
}

TEST_F(AWSCatalogStoreTest, OffersAreStoredUnderTheRegionAsGiven) {
  auto r = std::make_shared<FakeRunner>();
  auto p = Fresh(r);
  r->Then(InstanceTypesCall("EU-West-1"), kInstanceTypes);
  ASSERT_TRUE(p->ListOffers("EU-West-1"));
  p->WaitForBackgroundTasks();
  // The cache key keeps the region's case as given.
  auto stored = store->GetCache("aws:offers:EU-West-1");
  ASSERT_TRUE(stored);
  auto offers = models::DecodeOffers(*stored);
  ASSERT_TRUE(offers);
  EXPECT_EQ(offers->size(), 5u);
}

}  // namespace
}  // namespace skerrymoor::cloud
