/*
 * Checks IsMetaLocation and the region label table. IsMetaLocation is true only when the cloud is
 * exactly "azure" and the lower-cased region is one of 31 fixed geography names or ends in
 * "stage", "stg" or "euap". RegionLabels lists 156 rows across five clouds. RegionLabel finds a
 * row by exact cloud and region, with no case folding and no combined-key matching.
 */
#include "geo/regions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace skerrymoor::geo {
namespace {

// One row of the parameterized test: a cloud, a region and the expected answer.
struct MetaCase {
  const char* cloud;
  const char* region;
  bool meta;
};

class IsMetaLocationTest : public ::testing::TestWithParam<MetaCase> {};

TEST_P(IsMetaLocationTest, Answers) {
  const MetaCase& c = GetParam();
  // The streamed cloud and region name the failing row, since parameterized cases are otherwise
  // identified only by index.
  EXPECT_EQ(IsMetaLocation(c.cloud, c.region), c.meta) << c.cloud << " " << c.region;
}

// "stagewest" is a data centre, so "stage" counts only as a suffix. "Azure" and "azure " (with a
// trailing space) both answer false: the cloud is neither case-folded nor trimmed, unlike the
// region.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsMetaLocationTest,
    ::testing::Values(
        // geographies from the fixed set, any case
        MetaCase{"azure", "unitedstateseuap", true}, MetaCase{"azure", "asia", true},
        MetaCase{"azure", "asiapacific", true}, MetaCase{"azure", "UK", true},
        MetaCase{"azure", "Global", true}, MetaCase{"azure", "newzealand", true},
        MetaCase{"azure", "uae", true},
        // staging and early-access suffixes, tested on the lower-cased name
        MetaCase{"azure", "EastUSStage", true}, MetaCase{"azure", "centraluseuap", true},
        MetaCase{"azure", "eastusstg", true}, MetaCase{"azure", "SouthCentralUSSTG", true},
        // data centres
        MetaCase{"azure", "westus", false}, MetaCase{"azure", "uksouth", false},
        MetaCase{"azure", "australiaeast", false}, MetaCase{"azure", "", false},
        MetaCase{"azure", "stagewest", false},
        // only Azure has meta-locations; the cloud is compared exactly
        MetaCase{"gcp", "global", false}, MetaCase{"aws", "europe", false},
        MetaCase{"Azure", "global", false}, MetaCase{"azure ", "global", false}));

TEST(MetaLocationSetTest, HasThe31Geographies) {
  const std::set<std::string> names = {"asia",   "asiapacific",  "australia",       "brazil",
                                       "canada", "europe",       "france",          "germany",
                                       "global", "india",        "indonesia",       "israel",
                                       "italy",  "japan",        "korea",           "malaysia",
                                       "mexico", "newzealand",   "norway",          "poland",
                                       "qatar",  "singapore",    "southafrica",     "spain",
                                       "sweden", "switzerland",  "taiwan",          "uae",
                                       "uk",     "unitedstates", "unitedstateseuap"};
  // A std::set collapses repeated names, so this count catches a name listed twice as well as one
  // left out.
  ASSERT_EQ(names.size(), 31u);
  for (const auto& n : names) {
    EXPECT_TRUE(IsMetaLocation("azure", n)) << n;
  }
  // Near misses are data centres.
  for (const char* n : {"asiaeast", "ukwest", "germanynorth", "indiasouth", "us"}) {
    EXPECT_FALSE(IsMetaLocation("azure", n)) << n;
  }
}

TEST(RegionLabelTest, TableHas156RowsInFiveCloudsWithoutDuplicates) {
  std::map<std::string, int> perCloud;
  std::set<std::string> keys;
  // Each row is checked for a unique "cloud:region" pair, a non-empty label, and being found again
  // through RegionLabel.
  for (const auto& row : RegionLabels()) {
    ++perCloud[std::string(row.Cloud)];
    // insert returns false in second when the pair was already present, which flags a duplicate
    // row.
    EXPECT_TRUE(keys.insert(std::string(row.Cloud) + ":" + std::string(row.Region)).second)
        << row.Cloud << ":" << row.Region;
    EXPECT_FALSE(row.Label.empty());
    // Every row is reachable through the lookup.
    EXPECT_EQ(RegionLabel(row.Cloud, row.Region), row.Label);
  }
  EXPECT_EQ(RegionLabels().size(), 156u);
  // 45 + 41 + 32 + 32 + 6 = 156, so every row belongs to one of these five clouds.
  EXPECT_EQ(perCloud, (std::map<std::string, int>{
                          {"azure", 45}, {"gcp", 41}, {"aws", 32}, {"vultr", 32}, {"hetzner", 6}}));
}

struct LabelCase {
  const char* cloud;
  const char* region;
  // nullopt means no row matches the cloud and region.
  std::optional<std::string_view> label;
};

class RegionLabelLookupTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(RegionLabelLookupTest, Finds) {
  const LabelCase& c = GetParam();
  // The expected labels hold non-ASCII UTF-8 text, compared byte for byte.
  EXPECT_EQ(RegionLabel(c.cloud, c.region), c.label) << c.cloud << ":" << c.region;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionLabelLookupTest,
    ::testing::Values(LabelCase{"azure", "eastus", "Virginia, USA"},
                      LabelCase{"azure", "brazilsouth", "São Paulo, Brazil"},
                      LabelCase{"azure", "swedencentral", "Gävle, Sweden"},
                      LabelCase{"azure", "australiacentral", "Canberra, Australia"},
                      LabelCase{"azure", "eastasia", "Hong Kong"},
                      LabelCase{"gcp", "us-east1", "S. Carolina, USA"},
                      LabelCase{"gcp", "europe-west1", "Belgium"},
                      LabelCase{"gcp", "africa-south1", "Johannesburg, South Africa"},
                      LabelCase{"aws", "us-east-1", "N. Virginia, USA"},
                      LabelCase{"aws", "me-south-1", "Bahrain"},
                      LabelCase{"aws", "mx-central-1", "Querétaro, Mexico"},
                      LabelCase{"vultr", "ewr", "New Jersey, USA"},
                      LabelCase{"vultr", "mex", "Mexico City, Mexico"},
                      LabelCase{"hetzner", "fsn1", "Falkenstein, Germany"},
                      LabelCase{"hetzner", "sin", "Singapore"},
                      // not listed, wrong cloud, or a different spelling
                      LabelCase{"azure", "norwaywest", std::nullopt},
                      LabelCase{"aws", "eastus", std::nullopt},
                      LabelCase{"azure", "EastUS", std::nullopt},
                      LabelCase{"Azure", "eastus", std::nullopt}, LabelCase{"", "", std::nullopt},
                      LabelCase{"azure:eastus", "", std::nullopt}));

}  // namespace
}  // namespace skerrymoor::geo
