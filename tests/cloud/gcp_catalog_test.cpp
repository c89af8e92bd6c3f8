/*
 * Tests the Google Cloud adapter's catalog queries: machine-type offers, regions and image
 * families. A FakeRunner stands in for the tool, and a FakeHttpClient stands in for the billing
 * service. An offer lookup first finds the region's zones, then lists machine types for the first
 * zone, then prices each kept type. Prices come from a rates file when it is fresh, or from
 * estimate rates when fetching prices fails. Zones, offers and regions are remembered after a
 * successful lookup, and failed lookups are not remembered.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cloud/gcp.h"
#include "cloud/gcp_fakes.h"

namespace skerrymoor::cloud {
namespace {

using Args = std::vector<std::string>;
using testing::GCPHarness;
using testing::kBillingURL;
using testing::kSecretToken;

// Exact lists for us-east1 with no project. FakeRunner fails the test on any other list, so a call
// that adds --project or picks another zone shows up as a failure.
const Args kZonesUsEast1 = {
    "compute", "zones", "list", "--filter", "region:(us-east1)", "--format=value(name)", "--quiet"};
const Args kTypesUsEast1b = {"compute",    "machine-types", "list",   "--zones",
                             "us-east1-b", "--format=json", "--quiet"};

// Every type here has 4 vCPUs and 15360 MB. The list sits behind a notice line, so each test that
// uses it also checks that leading text is skipped.
std::string MachineTypes(const std::vector<std::string>& names) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& name : names) {
    list.push_back({{"name", name}, {"guestCpus", 4}, {"memoryMb", 15360}});
  }
  return "Listed 0 items.\n" + list.dump();
}

class GCPOffersTest : public ::testing::Test {
 protected:
  // Every test in this fixture gets us-east1-b as its first zone and an hour-old rates file for
  // us-east1. The adapter treats that file as fresh: it asks for no token and makes no billing
  // request.
  void SetUp() override {
    h.runner->On(kZonesUsEast1, "us-east1-b\nus-east1-c\n");
    // Rates for the region, fresh: no billing request.
    saveGCPPricingCache(h.priceFile, {{"us-east1", {{"n1-core", 0.03}, {"n1-ram", 0.004}}}});
    std::filesystem::last_write_time(
        h.priceFile, std::chrono::file_clock::from_sys(h.clock.Now() - std::chrono::hours(1)));
  }
  GCPHarness h;
  std::unique_ptr<GCPProvider> gcp = NewGCPProviderWith(nullptr, h.Deps());
};

TEST_F(GCPOffersTest, KeptFamiliesPricedAndShaped) {
  h.runner->On(kTypesUsEast1b,
               R"([{"name":"n1-standard-4","guestCpus":4,"memoryMb":15360},
                   {"name":"a2-highgpu-1g","guestCpus":12,"memoryMb":87040},
                   {"name":"t2a-standard-1","guestCpus":"1","memoryMb":"4096"},
                   {"name":"n2d-standard-2","guestCpus":2.0,"memoryMb":8192},
                   {"name":"z3-highmem-88","guestCpus":88,"memoryMb":720896},
                   {"guestCpus":2}])");
  // The region is lowercased before use, since only the lowercase zone rule answers.
  auto offers = gcp->ListOffers("US-EAST1");
  ASSERT_TRUE(offers) << offers.error().Message();
  ASSERT_EQ(offers->size(), 3u);

  const auto& n1 = (*offers)[0];
  EXPECT_EQ(n1.Cloud, "gcp");
  EXPECT_EQ(n1.Region,
            (models::Region{"us-east1", "gcp", "us-east1", "City of us-east1", 1.5, 2.5}));
  EXPECT_EQ(n1.ProviderSKU, "n1-standard-4");
  EXPECT_EQ(n1.VCPU, 4);
  EXPECT_EQ(n1.GPU, 0);
  EXPECT_EQ(n1.Arch, "x86");
  EXPECT_EQ(n1.Perf, "dedicated");
  EXPECT_DOUBLE_EQ(n1.RAMGb, 15);
  EXPECT_EQ(n1.DiskType, "ssd");
  EXPECT_EQ(n1.DiskGb, 0);
  EXPECT_NEAR(n1.PricePerHour, 0.18, 1e-9);
  EXPECT_EQ(n1.SpotPricePerHour, 0);

  const auto& arm = (*offers)[1];
  EXPECT_EQ(arm.ProviderSKU, "t2a-standard-1");
  EXPECT_EQ(arm.Arch, "arm");
  EXPECT_EQ(arm.VCPU, 1);
  EXPECT_DOUBLE_EQ(arm.RAMGb, 4);
  // The file holds only n1 rates. The t2a price works out to 1 vCPU × 0.0224 plus 4 GB × 0.003,
  // which is 0.0344.
  EXPECT_NEAR(arm.PricePerHour, 0.0224 + 0.003 * 4, 1e-9);

  EXPECT_NEAR((*offers)[2].PricePerHour, 0.084492, 1e-9);
  EXPECT_EQ(h.tokenCalls, 0);
  EXPECT_TRUE(h.http->Requests().empty());
  EXPECT_TRUE(h.log.Contains("ListOffers region=us-east1 zone=us-east1-b"));
  EXPECT_TRUE(h.log.Contains("ListOffers region=us-east1 rawMachineTypes=6"));
  EXPECT_TRUE(h.log.Contains("ListOffers region=us-east1 kept=3"));
}

// The 600 names alternate between e2 and g2. All 300 g2 types are dropped, and the 300 e2 types
// are cut to the first 200 in input order.
TEST_F(GCPOffersTest, AtMostTwoHundredOffers) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    names.push_back(fmt::format("e2-custom-{}", i));
    names.push_back(fmt::format("g2-standard-{}", i));  // not kept
  }
  h.runner->On(kTypesUsEast1b, MachineTypes(names));
  auto offers = gcp->ListOffers("us-east1");
  ASSERT_TRUE(offers);
  ASSERT_EQ(offers->size(), 200u);
  EXPECT_EQ(offers->front().ProviderSKU, "e2-custom-0");
  EXPECT_EQ(offers->back().ProviderSKU, "e2-custom-199");
}

// The first call runs the zone lookup and the type list. Its empty result is remembered, so the
// second call adds no runner call.
TEST_F(GCPOffersTest, RememberedInMemoryAndRefreshedOnDemand) {
  h.runner->On(kTypesUsEast1b, "[]");
  auto first = gcp->ListOffers("us-east1");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty());
  size_t calls = h.runner->CallCount();
  ASSERT_TRUE(gcp->ListOffers("us-east1"));  // an empty list is remembered too
  EXPECT_EQ(h.runner->CallCount(), calls);

  // The fresh lookup re-runs only the type list, because the zone is still remembered. Its result
  // then replaces the remembered offers.
  h.runner->On(kTypesUsEast1b, MachineTypes({"e2-small"}));
  auto fresh = gcp->ListOffersFresh("us-east1");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 1u);
  EXPECT_EQ(h.runner->CallCount(), calls + 1);  // the zone stays remembered
  EXPECT_EQ(gcp->ListOffers("us-east1")->size(), 1u);
}

// Each case gets a fresh harness. The x1 case answers its own zone lookup with a blank line, which
// yields no zone.
TEST_F(GCPOffersTest, Failures) {
  struct Case {
    std::string name;
    std::function<void(testing::FakeRunner&)> setup;
    std::string region;
    std::string error;
  } cases[] = {
      {"no zones",
       [](auto& r) {
         r.On({"compute", "zones", "list", "--filter", "region:(x1)", "--format=value(name)",
               "--quiet"},
              "\n");
       },
       "x1", "no zones found for region x1"},
      {"tool fails", [](auto& r) { r.Fail(kTypesUsEast1b, "exit status 1"); }, "us-east1",
       "failed to list machine types: exit status 1"},
      {"not JSON", [](auto& r) { r.On(kTypesUsEast1b, "ERROR: (gcloud) denied"); }, "us-east1",
       "failed to parse machine types: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GCPHarness local;
    auto p = NewGCPProviderWith(nullptr, local.Deps());
    local.runner->On(kZonesUsEast1, "us-east1-b\n");
    c.setup(*local.runner);
    auto offers = p->ListOffers(c.region);
    ASSERT_FALSE(offers);
    EXPECT_THAT(offers.error().Message(), ::testing::StartsWith(c.error));
    // Nothing is remembered: the next call asks again.
    size_t calls = local.runner->CallCount();
    (void)p->ListOffers(c.region);
    EXPECT_GT(local.runner->CallCount(), calls);
  }
}

// This test sets up no rates file, so prices are fetched over HTTP. That fetch fails with a
// message carrying the token. Offers still come back at estimate rates, 0.031611 × 4 + 0.004237 ×
// 15 for n1-standard-4. The failure is logged, but no log line may contain the token.
TEST(GCPOffers, PriceFailuresDegradeToEstimatesAndKeepTheTokenSecret) {
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  h.runner->On(kZonesUsEast1, "us-east1-b\n");
  h.runner->On(kTypesUsEast1b, MachineTypes({"n1-standard-4"}));
  h.http->FailAll(std::string("refused for ") + kSecretToken);
  auto offers = gcp->ListOffers("us-east1");
  ASSERT_TRUE(offers);
  ASSERT_EQ(offers->size(), 1u);
  EXPECT_NEAR(offers->front().PricePerHour, 0.031611 * 4 + 0.004237 * 15, 1e-9);
  EXPECT_TRUE(h.log.Contains("Failed to fetch GCP prices: failed to fetch SKUs: "));
  EXPECT_TRUE(h.log.Contains(", using estimates"));
  for (const auto& line : h.log.Lines()) {
    EXPECT_EQ(line.find(kSecretToken), std::string::npos) << line;
  }
}

// Once ListBoxes has stored proj, the zone and type lists must end in --project proj to match
// their exact rules. The billing page is answered by its URL.
TEST(GCPOffers, ProjectIsPassedToZoneAndTypeLists) {
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  h.runner->OnPrefix({"compute", "instances", "list"}, "[]");
  ASSERT_TRUE(gcp->ListBoxes("proj"));
  Args zones = kZonesUsEast1;
  zones.insert(zones.end(), {"--project", "proj"});
  Args types = kTypesUsEast1b;
  types.insert(types.end(), {"--project", "proj"});
  h.runner->On(zones, "us-east1-b\n");
  h.runner->On(types, "[]");
  h.http->On(kBillingURL, "{}");
  ASSERT_TRUE(gcp->ListOffers("us-east1"));
}

// Six threads each make ten calls over regions r0 to r3, and every third call is fresh. The zone
// handler strips the eight characters of region:( and the closing ) from the filter, so
// region:(r2) answers r2-b.
TEST(GCPOffers, ManyRegionsAtOnce) {
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  h.runner->OnPrefix({"compute", "zones", "list"}, [](const Args& args) {
    return CommandResult{args[4].substr(8, args[4].size() - 9) + "-b\n", {}};
  });
  h.runner->OnPrefix({"compute", "machine-types", "list"}, [](const Args&) {
    return CommandResult{MachineTypes({"e2-small"}), {}};
  });
  h.http->On(kBillingURL, R"({"skus":[]})");
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto offers = (i % 3 == 0) ? gcp->ListOffersFresh(fmt::format("r{}", (t + i) % 4))
                                   : gcp->ListOffers(fmt::format("r{}", (t + i) % 4));
        EXPECT_TRUE(offers && offers->size() == 1u);
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
}

// ---- regions, images ----------------------------------------------------------

TEST(GCPRegions, FromTheToolThenFromMemory) {
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  // The leading note is skipped and names are lowercased, so US-East1 maps to the full us-east1
  // record. The second call is served from memory, which leaves one runner call.
  h.runner->On({"compute", "regions", "list", "--format=json", "--quiet"},
               R"(Note: x
[{"name":"US-East1","description":"us-east1"},{"name":"europe-west1","description":""}])");
  auto regions = gcp->GetRegions();
  ASSERT_TRUE(regions);
  ASSERT_EQ(regions->size(), 2u);
  EXPECT_EQ((*regions)[0],
            (models::Region{"us-east1", "gcp", "us-east1", "City of us-east1", 1.5, 2.5}));
  EXPECT_EQ((*regions)[1].Name, "europe-west1");
  ASSERT_TRUE(gcp->GetRegions());
  EXPECT_EQ(h.runner->CallCount(), 1u);
}

TEST(GCPRegions, Failures) {
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  const Args args = {"compute", "regions", "list", "--format=json", "--quiet"};
  h.runner->Fail(args, "exit status 1");
  EXPECT_EQ(gcp->GetRegions().error().Message(), "failed to list regions: exit status 1");
  h.runner->On(args, "{\"name\":\"x\"}");
  EXPECT_THAT(gcp->GetRegions().error().Message(),
              ::testing::StartsWith("failed to parse regions: "));
}

// Lines are trimmed, and blank lines and repeats within a project are dropped; ubuntu-pro-2204-lts
// is left out. A failing or empty project adds nothing, while debian-12, found in two projects,
// appears twice.
TEST(GCPImages, CollectsFamiliesPerProject) {
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  auto images = [](std::string project, std::string query) {
    return Args{"compute",
                "images",
                "list",
                "--project",
                project,
                "--no-standard-images",
                "--filter",
                query + " AND status=READY",
                "--format=value(family)"};
  };
  h.runner->On(
      images("ubuntu-os-cloud", "family:ubuntu"),
      "ubuntu-2204-lts\nubuntu-pro-2204-lts\n\nubuntu-2204-lts\n  ubuntu-2404-lts-amd64 \n");
  h.runner->On(images("debian-cloud", "family:debian"), "debian-12\n");
  h.runner->Fail(images("centos-cloud", "family:centos"), "exit status 1");
  h.runner->On(images("rocky-linux-cloud", "family:rocky"), "");
  h.runner->On(images("windows-cloud", "family:windows"), "windows-2022\ndebian-12\n");
  auto got = gcp->GetImages();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{"ubuntu-2204-lts", "ubuntu-2404-lts-amd64", "debian-12",
                                            "windows-2022", "debian-12"}));
}

// Even when every project fails, the call succeeds and returns a fixed list of families.
TEST(GCPImages, FallbackWhenNothingAnswers) {
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  h.runner->FailPrefix({"compute", "images", "list"}, "exit status 1");
  auto got = gcp->GetImages();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got,
            (std::vector<std::string>{"ubuntu-2404-lts-amd64", "ubuntu-2204-lts", "ubuntu-2004-lts",
                                      "debian-12", "debian-11", "centos-stream-9", "rocky-linux-9",
                                      "windows-2022", "windows-2019"}));
}

// The image project follows the family's prefix, and the second argument plays no part. A blank
// answer counts as an empty result, and a failed lookup is logged together with the tool's error.
TEST(GCPImages, Validate) {
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  auto describe = [](std::string family, std::string project) {
    return Args{"compute",   "images", "describe-from-family", family,
                "--project", project,  "--format=value(name)"};
  };
  h.runner->On(describe("rocky-linux-9", "rocky-linux-cloud"), "rocky-linux-9-v2025\n");
  h.runner->On(describe("windows-2022", "windows-cloud"), "  \n");
  h.runner->Fail(describe("ubuntu-9999", "ubuntu-os-cloud"), "exit status 1");

  EXPECT_TRUE(gcp->ValidateImage("rocky-linux-9", "ignored"));
  EXPECT_TRUE(h.log.Contains("ValidateImage: rocky-linux-9 resolved to rocky-linux-9-v2025"));
  EXPECT_EQ(gcp->ValidateImage("windows-2022", "").error().Message(),
            "image family 'windows-2022' returned empty result");
  EXPECT_EQ(gcp->ValidateImage("ubuntu-9999", "").error().Message(),
            "image family 'ubuntu-9999' not found (checked in ubuntu-os-cloud project)");
  EXPECT_TRUE(h.log.Contains(
      "ValidateImage: ubuntu-9999 not found in project ubuntu-os-cloud: exit status 1"));
}

}  // namespace
}  // namespace skerrymoor::cloud
