/*
 * Tests the market table's pure helpers. These cover parsing chip and RAM range texts, grouping
 * offer regions into named clusters, and the filter predicate built by ReadFilters and applied by
 * OfferPasses. They also cover sortOffers with its tie-breaks in both directions, and OfferIndex,
 * which must select the same offers in the same order as filtering followed by sortOffers. Further
 * tests pin down price colours and texts, title and time formats, the currency bar, the
 * failed-region summary and the interleaved work list. Offers are built with MakeOffer and usually
 * compared through their SKUs.
 */
#include "ui/market_filters.h"

#include <gtest/gtest.h>

#include <random>

#include "ui/market_index.h"
#include "ui/theme.h"

namespace skerrymoor::ui {
namespace {

using models::Offer;

// Fills only the fields these tests read. The cloud goes on both the offer and its region, so
// ClusterKey, which takes the region, sees the same cloud as the offer.
Offer MakeOffer(std::string cloud, std::string region, std::string sku, long long vcpu = 2,
                double ram = 4, double price = 0.1, std::string perf = "shared",
                std::string arch = "x86") {
  Offer o;
  // Copied, not moved: the same string is still needed for the region.
  o.Cloud = cloud;
  o.Region.Cloud = cloud;
  o.Region.ID = std::move(region);
  o.ProviderSKU = std::move(sku);
  o.VCPU = vcpu;
  o.RAMGb = ram;
  o.PricePerHour = price;
  o.Perf = std::move(perf);
  o.Arch = std::move(arch);
  return o;
}

// Keeps the offers' order, so comparing SKU lists checks order as well as membership.
std::vector<std::string> SKUs(const std::vector<Offer>& offers) {
  std::vector<std::string> out;
  for (const auto& o : offers) {
    out.push_back(o.ProviderSKU);
  }
  return out;
}

struct IntRangeCase {
  std::string text;
  // An unset bound means no limit on that side.
  std::optional<long long> min, max;
};

TEST(ParseRangeTest, IntTexts) {
  // Blank or unparsable text gives no bounds, and a lone number is a minimum. The text splits at
  // its first "-" and each side is parsed alone, so one bad side leaves the other bound in place.
  // Decimals are rejected.
  const std::vector<IntRangeCase> cases = {
      {"", std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt},
      {"4", 4, std::nullopt},  // a single number means at least
      {" 4 ", 4, std::nullopt},
      {"4+", 4, std::nullopt},
      {"4 +", std::nullopt, std::nullopt},  // "4 " does not parse
      {"+", std::nullopt, std::nullopt},
      {"2-8", 2, 8},
      {" 2 - 8 ", 2, 8},
      {"-8", std::nullopt, 8},
      {"2-", 2, std::nullopt},
      {"x-8", std::nullopt, 8},
      {"2-x", 2, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"2.5", std::nullopt, std::nullopt},
      {"1-2-3", 1, std::nullopt},  // split at the first "-": "2-3" is no number
      {"-", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parseIntRange(c.text);
    EXPECT_EQ(r.min, c.min) << '"' << c.text << '"';
    EXPECT_EQ(r.max, c.max) << '"' << c.text << '"';
  }
}

struct FloatRangeCase {
  std::string text;
  std::optional<double> min, max;
};

TEST(ParseRangeTest, FloatTexts) {
  // The float parser also takes exponents and a leading dot: "1e1" is a minimum of 10 and ".5-" a
  // minimum of 0.5.
  const std::vector<FloatRangeCase> cases = {
      {"1.5-4", 1.5, 4},
      {"0.5", 0.5, std::nullopt},
      {"2.5+", 2.5, std::nullopt},
      {"-16", std::nullopt, 16},
      {"1e1", 10, std::nullopt},
      {".5-", 0.5, std::nullopt},
      {"ram", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parseFloatRange(c.text);
    EXPECT_EQ(r.min, c.min) << '"' << c.text << '"';
    EXPECT_EQ(r.max, c.max) << '"' << c.text << '"';
  }
}

// The clusters of a few offers: Amsterdam, Tokyo, and one region nobody knows.
class MarketFiltersTest : public ::testing::Test {
 protected:
  // Two offers fall in Amsterdam, two in Tokyo and one in an unknown region. Two have an empty
  // Arch, which the x86 filter does not match.
  std::vector<Offer> offers_ = {
      MakeOffer("hetzner", "fsn1", "cx22", 2, 4, 0.006, "shared", "x86"),
      MakeOffer("aws", "ap-northeast-1", "t4g.large", 2, 8, 0.08, "shared", "arm"),
      MakeOffer("azure", "westeurope", "Standard_D4s_v5", 4, 16, 0.2, "dedicated", ""),
      MakeOffer("vultr", "zz-nowhere", "vc2-1c-1gb", 1, 1, 0.007, "shared", ""),
      MakeOffer("gcp", "asia-northeast1", "n2-standard-8", 8, 32, 1.5, "dedicated", "x86"),
  };
  // Declared after offers_, so member order fills offers_ before the clusters are built from it.
  RegionClusterMap clusters_ = buildClusters(offers_);

  // Filters as the view does, computing the cluster label and search text per offer. It returns
  // the surviving SKUs in offer order.
  std::vector<std::string> Kept(const MarketFilters& f) {
    std::vector<std::string> out;
    for (const auto& o : offers_) {
      auto label = ClusterLabel(clusters_, o);
      if (OfferPasses(o, label, SearchText(o, label), f)) {
        out.push_back(o.ProviderSKU);
      }
    }
    return out;
  }
};

// The meta locations global and eastusstage are left out of the map, while an unrecognised region
// still gets "Unknown".
TEST_F(MarketFiltersTest, BuildClustersLabelsEveryRegionAndDropsMetaLocations) {
  std::vector<Offer> withMeta = offers_;
  withMeta.push_back(MakeOffer("azure", "global", "x"));
  withMeta.push_back(MakeOffer("azure", "eastusstage", "y"));
  auto clusters = buildClusters(withMeta);
  EXPECT_EQ(clusters, (RegionClusterMap{{"hetzner:fsn1", "Amsterdam"},
                                        {"aws:ap-northeast-1", "Tokyo"},
                                        {"azure:westeurope", "Amsterdam"},
                                        {"vultr:zz-nowhere", "Unknown"},
                                        {"gcp:asia-northeast1", "Tokyo"}}));
  // The key is the lower-case cloud, a colon and the region as given.
  Offer upper = MakeOffer("AWS", "ap-northeast-1", "z");
  // An upper-case cloud gives a lower-case key, so the lookup still finds Tokyo.
  EXPECT_EQ(ClusterKey(upper.Region), "aws:ap-northeast-1");
  EXPECT_EQ(ClusterLabel(clusters, upper), "Tokyo");
  // A region absent from the map gives an empty label. This differs from the "Unknown" given to
  // regions present when the map was built.
  EXPECT_EQ(ClusterLabel(clusters, MakeOffer("aws", "nowhere-9", "z")), "");
}

TEST_F(MarketFiltersTest, GeoOptionsAndKeepingTheChoice) {
  auto options = GeoOptions(offers_, clusters_);
  // "All" comes first, then each label once, although Amsterdam and Tokyo each cover two offers.
  EXPECT_EQ(options, (std::vector<std::string>{"All", "Amsterdam", "Tokyo", "Unknown"}));
  struct Case {
    std::string previous;
    int want;
  };
  for (const Case& c :
       std::vector<Case>{{"Tokyo", 2}, {"All", 0}, {"", 0}, {"Dublin", 0}, {"tokyo", 0}}) {
    // A previous choice keeps its index only when it is still an option in exact case. Anything
    // else falls back to 0, the "All" entry, including a case-only difference or empty text.
    EXPECT_EQ(GeoOptionIndex(options, c.previous), c.want) << c.previous;
  }
  // With no offers the list still holds "All".
  EXPECT_EQ(GeoOptions({}, {}), std::vector<std::string>{"All"});
}

TEST_F(MarketFiltersTest, Predicate) {
  struct Case {
    std::string name;
    MarketFilters filters;
    std::vector<std::string> want;
  };
  // Wraps ReadFilters so each case lists its seven texts in order: geo, cloud, perf, arch, search,
  // chips, RAM.
  auto F = [](std::string geo, std::string cloud, std::string perf, std::string arch,
              std::string search, std::string chips,
              std::string ram) { return ReadFilters(geo, cloud, perf, arch, search, chips, ram); };
  const std::vector<std::string> all = {"cx22", "t4g.large", "Standard_D4s_v5", "vc2-1c-1gb",
                                        "n2-standard-8"};
  // Worked numbers: RAM 1.5-4 keeps only the 4 GB offer, since the others have 1, 8, 16 and 32 GB.
  // Chips 2-4 keeps the offers with 2, 2 and 4 chips, and "-1" keeps only the one-chip offer. Geo
  // "All" matches in any case but a cluster name only in exact case. Cloud and search ignore case,
  // and search text is trimmed. "22 amst" matches across the blank that joins two fields.
  const std::vector<Case> cases = {
      {"nothing chosen", F("", "", "", "", "", "", ""), all},
      {"All everywhere", F("All", "All", "All", "All", "", "", ""), all},
      {"geo all any case", F("aLL", "", "", "", "", "", ""), all},
      {"geo exact", F("Tokyo", "", "", "", "", "", ""), {"t4g.large", "n2-standard-8"}},
      {"geo is exact case", F("tokyo", "", "", "", "", "", ""), {}},
      {"cloud", F("", "aws", "", "", "", "", ""), {"t4g.large"}},
      {"cloud any case", F("", "AWS", "", "", "", "", ""), {"t4g.large"}},
      {"perf", F("", "", "dedicated", "", "", "", ""), {"Standard_D4s_v5", "n2-standard-8"}},
      {"arch x86 hides empty arch", F("", "", "", "x86", "", "", ""), {"cx22", "n2-standard-8"}},
      {"chips 4 is at least 4",
       F("", "", "", "", "", "4", ""),
       {"Standard_D4s_v5", "n2-standard-8"}},
      {"chips 4+", F("", "", "", "", "", "4+", ""), {"Standard_D4s_v5", "n2-standard-8"}},
      {"chips 2-4 inclusive",
       F("", "", "", "", "", "2-4", ""),
       {"cx22", "t4g.large", "Standard_D4s_v5"}},
      {"chips -1", F("", "", "", "", "", "-1", ""), {"vc2-1c-1gb"}},
      {"chips abc imposes nothing", F("", "", "", "", "", "abc", ""), all},
      {"ram 1.5-4 inclusive", F("", "", "", "", "", "", "1.5-4"), {"cx22"}},
      {"ram 8-16", F("", "", "", "", "", "", "8-16"), {"t4g.large", "Standard_D4s_v5"}},
      {"search cluster any case",
       F("", "", "", "", "Amsterdam", "", ""),
       {"cx22", "Standard_D4s_v5"}},
      {"search trimmed", F("", "", "", "", "  TOKYO ", "", ""), {"t4g.large", "n2-standard-8"}},
      {"search across the joining blank", F("", "", "", "", "22 amst", "", ""), {"cx22"}},
      {"search region", F("", "", "", "", "westeurope", "", ""), {"Standard_D4s_v5"}},
      {"search cloud", F("", "", "", "", "vultr", "", ""), {"vc2-1c-1gb"}},
      {"search no match", F("", "", "", "", "zzz", "", ""), {}},
      {"all together", F("Tokyo", "gcp", "dedicated", "x86", "n2", "8", "32"), {"n2-standard-8"}},
  };
  for (const auto& c : cases) {
    // Each want list follows offers_ order, because Kept preserves it.
    EXPECT_EQ(Kept(c.filters), c.want) << c.name;
  }
}

// Each case lists offers and their ascending SKU order. Descending must be the exact reverse, so
// the tie-breaks flip along with the main key.
TEST(SortOffersTest, EveryKeyWithItsTieBreakBothWays) {
  // Clusters: fsn1 Amsterdam, ap-northeast-1 Tokyo.
  auto A = [](std::string cloud, std::string region, std::string sku, long long vcpu, double ram,
              double price, std::string perf) {
    return MakeOffer(std::move(cloud), std::move(region), std::move(sku), vcpu, ram, price,
                     std::move(perf));
  };
  struct Case {
    std::string name;
    std::vector<Offer> offers;
    int sortBy;
    std::vector<std::string> ascending;
  };
  // Zero prices sort after every real price ascending, so descending puts them first. In the RAM
  // tie both regions are unknown, so both get the same label and the cloud decides.
  const std::vector<Case> cases = {
      {"chip: vcpu then ram",
       {A("aws", "ap-northeast-1", "a", 4, 8, 1, "shared"),
        A("aws", "ap-northeast-1", "b", 2, 16, 1, "shared"),
        A("aws", "ap-northeast-1", "c", 2, 4, 1, "shared")},
       kSortChip,
       {"c", "b", "a"}},
      {"chip: tie by cluster label",
       {A("aws", "ap-northeast-1", "tokyo", 2, 4, 1, "shared"),
        A("hetzner", "fsn1", "amsterdam", 2, 4, 1, "shared")},
       kSortChip,
       {"amsterdam", "tokyo"}},
      {"ram: ram then vcpu",
       {A("aws", "ap-northeast-1", "a", 2, 8, 1, "shared"),
        A("aws", "ap-northeast-1", "b", 8, 4, 1, "shared"),
        A("aws", "ap-northeast-1", "c", 4, 4, 1, "shared")},
       kSortRAM,
       {"c", "b", "a"}},
      {"ram: tie by cloud when clusters match",
       {A("azure", "nowhere", "a", 2, 4, 1, "shared"), A("aws", "nowhere", "z", 2, 4, 1, "shared")},
       kSortRAM,
       {"z", "a"}},
      {"price: zero prices after all others",
       {A("aws", "ap-northeast-1", "free", 2, 4, 0, "shared"),
        A("aws", "ap-northeast-1", "dear", 2, 4, 2, "shared"),
        A("aws", "ap-northeast-1", "cheap", 2, 4, 0.5, "shared")},
       kSortPrice,
       {"cheap", "dear", "free"}},
      {"price: equal price, Amsterdam before Tokyo",
       {A("aws", "ap-northeast-1", "t", 2, 4, 1, "shared"),
        A("hetzner", "fsn1", "h", 2, 4, 1, "shared")},
       kSortPrice,
       {"h", "t"}},
      {"price: equal price and cluster, same cloud by SKU",
       {A("aws", "ap-northeast-1", "m5", 2, 4, 1, "shared"),
        A("aws", "ap-northeast-1", "c5", 2, 4, 1, "shared")},
       kSortPrice,
       {"c5", "m5"}},
      {"perf: text order then tie",
       {A("aws", "ap-northeast-1", "s", 2, 4, 1, "shared"),
        A("aws", "ap-northeast-1", "d2", 2, 4, 1, "dedicated"),
        A("aws", "ap-northeast-1", "d1", 2, 4, 1, "dedicated")},
       kSortPerf,
       {"d1", "d2", "s"}},
      {"cloud: text order then tie by cluster",
       {A("gcp", "ap-northeast-1", "g", 2, 4, 1, "shared"),
        A("aws", "ap-northeast-1", "at", 2, 4, 1, "shared"),
        A("aws", "eu-west-1", "aa", 2, 4, 1, "shared")},
       kSortCloud,
       {"aa", "at", "g"}},
      {"sku: byte order (upper case first) then tie",
       {A("aws", "ap-northeast-1", "b", 2, 4, 1, "shared"),
        A("aws", "ap-northeast-1", "B", 2, 4, 1, "shared"),
        A("hetzner", "fsn1", "b", 2, 4, 1, "shared")},
       kSortSKU,
       {"B", "b", "b"}},
  };
  for (const auto& c : cases) {
    // Clusters come from each case's own offers, since the cluster tie-breaks depend on these
    // labels.
    auto clusters = buildClusters(c.offers);
    auto asc = c.offers;
    sortOffers(asc, c.sortBy, false, clusters);
    EXPECT_EQ(SKUs(asc), c.ascending) << c.name;
    auto desc = c.offers;
    sortOffers(desc, c.sortBy, true, clusters);
    // The expected descending order is the ascending list reversed, ties included.
    std::vector<std::string> reversed(c.ascending.rbegin(), c.ascending.rend());
    EXPECT_EQ(SKUs(desc), reversed) << c.name << " (descending)";
  }
}

TEST(SortOffersTest, EqualOffersKeepTheirOrderBothWays) {
  std::vector<Offer> offers = {MakeOffer("aws", "r", "same"), MakeOffer("aws", "r", "same"),
                               MakeOffer("aws", "r", "same")};
  // The offers differ only in DiskGb, which the price sort does not look at, so it shows where
  // each offer ends up.
  offers[0].DiskGb = 1, offers[1].DiskGb = 2, offers[2].DiskGb = 3;
  for (bool desc : {false, true}) {
    auto sorted = offers;
    sortOffers(sorted, kSortPrice, desc, {});
    // Order is kept in both directions. Descending is therefore not an ascending sort reversed
    // afterwards, which would give 3, 2, 1.
    EXPECT_EQ(sorted, offers) << desc;
  }
}

// The index the view filters through must agree with filtering, then sortOffers.
TEST(OfferIndexTest, AgreesWithFilterThenSort) {
  // A fixed seed makes every run draw the same offers.
  std::mt19937 rng(7);
  const std::vector<std::string> clouds = {"aws", "azure", "gcp", "hetzner", "vultr"};
  const std::vector<std::string> regions = {"fsn1", "ap-northeast-1", "westeurope", "nowhere",
                                            "us-east-1"};
  std::vector<Offer> offers;
  // 600 offers share few distinct values: 5 clouds, 5 regions, 40 SKUs, 4 chip counts, 4 RAM sizes
  // and 5 prices including 0. Many offers therefore tie on each key, which exercises the
  // tie-breaks.
  for (int i = 0; i < 600; ++i) {
    offers.push_back(MakeOffer(clouds[rng() % 5], regions[rng() % 5],
                               "sku" + std::to_string(rng() % 40), 1 + rng() % 4,
                               static_cast<double>(rng() % 4), (rng() % 5) * 0.25,
                               rng() % 2 ? "shared" : "dedicated", rng() % 2 ? "x86" : "arm"));
    offers.back().DiskGb = i;  // tells otherwise equal offers apart
  }
  auto clusters = buildClusters(offers);
  OfferIndex index(offers, clusters);
  // Three filter sets are tried: none; a cluster with a chip range; and a cloud, perf, search and
  // open RAM minimum. Each runs with every sort key in both directions.
  for (const auto& filters :
       {ReadFilters("", "", "", "", "", "", ""), ReadFilters("Tokyo", "", "", "", "", "2-3", ""),
        ReadFilters("", "aws", "shared", "", "sku1", "", "1-")}) {
    for (int key = 0; key < kSortKeyCount; ++key) {
      for (bool desc : {false, true}) {
        std::vector<Offer> want;
        for (const auto& o : offers) {
          auto label = ClusterLabel(clusters, o);
          if (OfferPasses(o, label, SearchText(o, label), filters)) {
            want.push_back(o);
          }
        }
        sortOffers(want, key, desc, clusters);
        std::vector<Offer> got;
        // Select returns positions in the vector the index was built from, so they are mapped back
        // to offers for comparison.
        for (uint32_t i : index.Select(filters, key, desc)) {
          got.push_back(offers[i]);
        }
        // ASSERT stops at the first mismatch rather than report every later combination.
        ASSERT_EQ(got, want) << "key " << key << " desc " << desc;
      }
    }
  }
}

TEST(PriceColorTest, Boundaries) {
  const Theme& t = DarkTheme();
  struct Case {
    double price;
    tui::Color want;
    std::string text;
  };
  // Zero or below is muted "--". Above 0 up to 1 takes the price colour, above 1 up to 5 a warning
  // and above 5 an error. The text shows three decimals, so 0.0001 reads "$0.000" yet is coloured
  // as a price.
  const std::vector<Case> cases = {
      {0, t.Muted, "--"},           {-1, t.Muted, "--"},          {0.0001, t.PriceText, "$0.000"},
      {1.0, t.PriceText, "$1.000"}, {1.001, t.Warning, "$1.001"}, {5.0, t.Warning, "$5.000"},
      {5.001, t.Error, "$5.001"},   {12.5, t.Error, "$12.500"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PriceColor(c.price, t), c.want) << c.price;
    EXPECT_EQ(PriceText(c.price), c.text) << c.price;
  }
}

TEST(MarketTextsTest, TitleAndTimes) {
  // Ascending price shows "PRICE↑". The dark palette writes the hint colour as a named tag, the
  // light one as a hex tag.
  EXPECT_EQ(MarketTitle(kSortPrice, false, DarkTheme()),
            " [::b]MARKET[::-]  [gray](Tab focus | / search | l table | s sort | S reverse | Esc "
            "back | sort=PRICE↑)[-] ");
  EXPECT_NE(MarketTitle(kSortSKU, true, DarkTheme()).find("sort=SKU↓"), std::string::npos);
  EXPECT_TRUE(
      MarketTitle(kSortPrice, false, LightTheme()).starts_with(" [::b]MARKET[::-]  [#46556e]("));
  using namespace std::chrono;
  // The expected texts use a 12-hour clock on the time values built here: 21:05 gives "9:05 PM",
  // 00:03 gives "12:03 AM" and noon gives "12:00 PM".
  auto t = sys_days{year{2026} / March / 7} + hours{21} + minutes{5};
  EXPECT_EQ(FormatDataAsOf(t, true), "Mar 7, 2026 9:05 PM");
  EXPECT_EQ(FormatDataAsOf(sys_days{year{2026} / January / 17} + minutes{3}, true),
            "Jan 17, 2026 12:03 AM");
  EXPECT_EQ(FormatDataAsOf(sys_days{year{2026} / January / 17} + hours{12}, true),
            "Jan 17, 2026 12:00 PM");
  // The cache time uses a 24-hour clock with a zero-padded hour and no year.
  EXPECT_EQ(FormatCacheTime(sys_days{year{2026} / March / 7} + hours{9} + minutes{5}),
            "Mar 7 09:05");
}

TEST(MarketTextsTest, CurrencyBar) {
  const Theme& t = DarkTheme();
  using namespace std::chrono;
  auto at = sys_days{year{2026} / March / 7} + hours{10};
  // With no time yet, the bar shows only the loading text.
  EXPECT_EQ(CurrencyBarText(std::nullopt, false, 0, t),
            " [" + colorToTag(t.Muted) + "]Loading offers...[-]");
  EXPECT_EQ(CurrencyBarText(at, true, 0, t),
            " [" + colorToTag(t.Muted) + "]Data current as of Mar 7, 2026 10:00 AM[-]");
  // A non-zero count adds the new-data notice with the offer count, a highlighted "r" key and
  // REFRESH; with 0 that part is absent.
  EXPECT_EQ(CurrencyBarText(at, true, 5000, t),
            " [" + colorToTag(t.Muted) + "]Data current as of Mar 7, 2026 10:00 AM[-]  [" +
                colorToTag(t.Warning) + "]New data available (5000 offers)[-]  [" +
                colorToTag(t.SelectedFg) + ":" + colorToTag(t.SelectedBg) + "] r [-:-] [" +
                colorToTag(t.Info) + "]REFRESH[-]");
}

TEST(MarketTextsTest, FailedRegions) {
  struct Case {
    std::string name;
    std::vector<RegionFailure> failures;
    size_t regions;
    std::string want;
  };
  // A 300-character reason, expected cut to 160 characters followed by "...".
  const std::string longReason(300, 'x');
  // Failures are grouped by cloud and reason, with the regions in each group sorted. Within a
  // cloud the groups come in reason text order: "failed" before "timeout", and "unknown error"
  // before the x's. A reason is trimmed to its first line, and a blank one becomes "unknown
  // error".
  const std::vector<Case> cases = {
      {"nothing failed: no entry", {}, 12, ""},
      {"grouped by cloud and reason, each in order",
       {{"gcp", "us-east1", "timeout"},
        {"azure", "westus", "timeout"},
        {"gcp", "asia-east1", "timeout"},
        {"azure", "eastus", "timeout"},
        {"azure", "uksouth", "failed to list VM sizes: exit status 1"}},
       40,
       "Market: 5 of 40 regions failed\n"
       "  azure: uksouth (failed to list VM sizes: exit status 1)\n"
       "  azure: eastus, westus (timeout)\n"
       "  gcp: asia-east1, us-east1 (timeout)"},
      {"a reason is its message's first line",
       {{"aws", "eu-west-1", "  exit status 255\nAn error occurred (AuthFailure)\n"}},
       3,
       "Market: 1 of 3 regions failed\n  aws: eu-west-1 (exit status 255)"},
      {"a long reason is cut, an empty one named",
       {{"vultr", "ams", longReason}, {"vultr", "fra", " "}},
       2,
       "Market: 2 of 2 regions failed\n  vultr: fra (unknown error)\n  vultr: ams (" +
           std::string(160, 'x') + "...)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailedRegionsEntry(c.failures, c.regions), c.want) << c.name;
  }
  const Theme& t = DarkTheme();
  // Zero failures give an empty note; one failure uses the singular "region".
  EXPECT_EQ(FailedRegionsNote(0, t), "");
  EXPECT_EQ(FailedRegionsNote(1, t), "  [" + colorToTag(t.Warning) + "]1 region failed[-]");
  EXPECT_EQ(FailedRegionsNote(3, t), "  [" + colorToTag(t.Warning) + "]3 regions failed[-]");
}

TEST(WorkListTest, DedupedThenRoundRobinAcrossProviders) {
  auto R = [](std::string cloud, std::string id) {
    models::Region r;
    r.Cloud = std::move(cloud);
    r.ID = std::move(id);
    return r;
  };
  struct Case {
    std::string name;
    std::vector<std::vector<models::Region>> perProvider;
    std::vector<std::string> want;
  };
  // Shows each work item as cloud/region for comparison.
  auto W = [](const std::vector<RegionWork>& work) {
    std::vector<std::string> out;
    for (const auto& w : work) {
      out.push_back(w.cloud.str() + "/" + w.regionID);
    }
    return out;
  };
  // Repeated cloud and region pairs are dropped and the first kept, but the same region ID under
  // another cloud stays. Providers then take turns in list order, one region each, and one that
  // runs out is skipped. Lists of 3, 1 and 2 give a1, g1, w1, a2, w2, a3.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"one provider keeps its order", {{R("gcp", "b"), R("gcp", "a")}}, {"gcp/b", "gcp/a"}},
      {"interleaved, the longest list last alone",
       {{R("azure", "a1"), R("azure", "a2"), R("azure", "a3")},
        {R("gcp", "g1")},
        {R("aws", "w1"), R("aws", "w2")}},
       {"azure/a1", "gcp/g1", "aws/w1", "azure/a2", "aws/w2", "azure/a3"}},
      {"repeats dropped, the first wins",
       {{R("gcp", "a"), R("gcp", "a"), R("gcp", "b")}, {R("hetzner", "a")}},
       {"gcp/a", "hetzner/a", "gcp/b"}},
      {"a provider with no regions", {{}, {R("vultr", "x")}}, {"vultr/x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(W(BuildWorkList(c.perProvider)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace skerrymoor::ui
