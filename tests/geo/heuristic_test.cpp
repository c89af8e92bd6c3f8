/*
 * Pins guessHeuristic's rules in order, case by case: exact per-cloud tables first, then gcp ids
 * starting with us-, azure ids ending in us, prefix and substring rules on the identifier,
 * keywords searched in identifier and display name together, and Frankfurt when nothing matches.
 * Cases whose input matches two rules show which rule runs first. exactGuess is the exact-table
 * step on its own and covers only hetzner, azure and gcp.
 */
#include "geo/heuristic.h"

#include <gtest/gtest.h>

namespace skerrymoor::geo {
namespace {

// Results of the broad rules; exact-table hits carry their own city and coordinates, such as San
// Jose for gcp us-west1.
const Guess kDesMoines{"Des Moines", 41.5868, -93.625};
const Guess kFrankfurt{"Frankfurt", 50.1109, 8.6821};
const Guess kDelhi{"Delhi", 28.6139, 77.209};
const Guess kSydney{"Sydney", -33.8688, 151.2093};
const Guess kJohannesburg{"Johannesburg", -26.2041, 28.0473};
const Guess kSaoPaulo{"Sao Paulo", -23.5505, -46.6333};

struct HeuristicCase {
  const char* what;
  const char* cloud;
  const char* region;
  const char* name;
  Guess want;
};

// Lets gtest print a case by its label.
void PrintTo(const HeuristicCase& c, std::ostream* os) { *os << c.what; }

class GuessHeuristicTest : public ::testing::TestWithParam<HeuristicCase> {};

// Compares the fields one by one so a failure shows which of them differs; coordinates must match
// exactly.
TEST_P(GuessHeuristicTest, Places) {
  const HeuristicCase& c = GetParam();
  const Guess got = guessHeuristic(c.cloud, c.region, c.name);
  EXPECT_EQ(got.City, c.want.City);
  EXPECT_EQ(got.Lat, c.want.Lat);
  EXPECT_EQ(got.Lon, c.want.Lon);
}

// Region case does not matter for the exact tables or the gcp us- rule (HIL, JioIndiaWest and
// US-EAST7 all hit), but the cloud must match exactly, so Gcp falls to Frankfurt. azure eastus3
// ends in us3, not us, and gets Frankfurt, and aws somewhereus shows the us rule is for azure
// alone. ap-northeast-1 on its own gets Frankfurt, but named Asia Pacific it gets Delhi, because
// keywords also read the name. Xanzibar matches nz inside a word, and nz is checked before uk. A
// name of Sydney alone triggers nothing.
INSTANTIATE_TEST_SUITE_P(
    Rules, GuessHeuristicTest,
    ::testing::Values(
        // 1. exact tables, region compared in lower case, cloud exactly
        HeuristicCase{"hetzner ash", "hetzner", "ash", "ash", {"Ashburn", 39.04, -77.49}},
        HeuristicCase{"hetzner HIL upper", "hetzner", "HIL", "", {"Hillsboro", 45.52, -122.99}},
        HeuristicCase{"hetzner nbg1", "hetzner", "nbg1", "", {"Nuremberg", 49.45, 11.08}},
        HeuristicCase{
            "azure westus", "azure", "westus", "West US", {"San Jose", 37.3382, -121.8863}},
        HeuristicCase{
            "azure centralindia", "azure", "centralindia", "", {"Delhi", 28.6139, 77.209}},
        HeuristicCase{
            "azure austriaeast", "azure", "austriaeast", "", {"Vienna", 48.2082, 16.3738}},
        HeuristicCase{
            "azure jioindiawest", "azure", "JioIndiaWest", "", {"Mumbai", 19.076, 72.8777}},
        HeuristicCase{"gcp us-west1", "gcp", "us-west1", "", {"San Jose", 37.3382, -121.8863}},
        HeuristicCase{"gcp us-west2", "gcp", "us-west2", "", {"Portland", 45.5152, -122.6784}},
        HeuristicCase{"gcp europe-west12", "gcp", "europe-west12", "", {"Turin", 45.0703, 7.6869}},
        HeuristicCase{
            "gcp europe-north1", "gcp", "europe-north1", "", {"Helsinki", 60.1699, 24.9384}},
        // the exact tables are per cloud: an AWS or Vultr id never hits them
        HeuristicCase{"vultr sin is not hetzner", "vultr", "sin", "sin", kFrankfurt},
        HeuristicCase{"aws us-west1 is not gcp", "aws", "us-west1", "us-west1", kFrankfurt},
        HeuristicCase{"Gcp cloud case", "Gcp", "us-west1", "", kFrankfurt},
        // 2. gcp us-
        HeuristicCase{"gcp us-west9", "gcp", "us-west9", "us-west9", kDesMoines},
        HeuristicCase{"gcp US-EAST7", "gcp", "US-EAST7", "", kDesMoines},
        // 3. azure ...us
        HeuristicCase{"azure eastus3", "azure", "eastus3", "", kFrankfurt},
        HeuristicCase{"azure newcentralus", "azure", "newcentralus", "", kDesMoines},
        HeuristicCase{"aws ...us not azure", "aws", "somewhereus", "", kFrankfurt},
        // 4-8. prefix and substring rules on the identifier
        HeuristicCase{"gcp europe-west99", "gcp", "europe-west99", "", kFrankfurt},
        HeuristicCase{"azure westeurope2", "azure", "westeurope2", "", kFrankfurt},
        HeuristicCase{"gcp asia-east9", "gcp", "asia-east9", "", kDelhi},
        HeuristicCase{"azure eastasia2", "azure", "eastasia2", "", kDelhi},
        HeuristicCase{"australia prefix", "azure", "australiaeast", "", kSydney},
        HeuristicCase{"australia not prefix", "aws", "x-australia", "x", kSydney},
        HeuristicCase{"africa", "azure", "southafricanorth", "", kJohannesburg},
        HeuristicCase{"southamerica-", "gcp", "southamerica-west9", "", kSaoPaulo},
        HeuristicCase{"brazil", "azure", "brazilsouth", "", kSaoPaulo},
        // europe before asia: "europe" is tested first
        HeuristicCase{"europeasia", "aws", "europeasia", "", kFrankfurt},
        // 10-14. keywords in identifier + name
        HeuristicCase{"aws ap-northeast-1 by id", "aws", "ap-northeast-1", "ap-northeast-1",
                      kFrankfurt},
        HeuristicCase{"aws ap-northeast-1 named Asia", "aws", "ap-northeast-1",
                      "Asia Pacific (Tokyo)", kDelhi},
        HeuristicCase{"japan in name", "vultr", "nrt", "Tokyo, Japan", kDelhi},
        HeuristicCase{"hongkong", "aws", "x", "HongKong", kDelhi},
        HeuristicCase{"africa in name", "aws", "af-south-1", "Africa (Cape Town)", kJohannesburg},
        HeuristicCase{"south america", "aws", "sa-east-1", "South America (Sao Paulo)", kSaoPaulo},
        HeuristicCase{"chile", "vultr", "scl", "Santiago, Chile", kSaoPaulo},
        HeuristicCase{"argentina", "vultr", "eze", "Buenos Aires, Argentina", kSaoPaulo},
        HeuristicCase{"new zealand", "aws", "ap-x", "New Zealand", kSydney},
        HeuristicCase{"nz inside a word", "vultr", "x", "Xanzibar", kSydney},
        HeuristicCase{"nz before uk", "vultr", "x", "Zanzibar UK", kSydney},
        HeuristicCase{"uk", "aws", "eu-west-2", "Europe (London)", kFrankfurt},
        HeuristicCase{"germany", "vultr", "fra", "Frankfurt, Germany", kFrankfurt},
        // 15. nothing matches
        HeuristicCase{"vultr ewr", "vultr", "ewr", "ewr", kFrankfurt},
        HeuristicCase{"vultr syd", "vultr", "syd", "syd", kFrankfurt},
        HeuristicCase{"vultr syd Sydney", "vultr", "syd", "Sydney", kFrankfurt},
        HeuristicCase{"aws us-east-1", "aws", "us-east-1", "us-east-1", kFrankfurt},
        HeuristicCase{"empty", "", "", "", kFrankfurt}));

// Counts hits instead of asserting each id, so a miss shows only as a wrong total; the three lists
// hold 6 hetzner, 35 azure and 34 gcp ids, all in lower case.
TEST(ExactGuessTest, CoversTheThreeTables) {
  int found = 0;
  const char* hetzner[] = {"ash", "hil", "sin", "fsn1", "hel1", "nbg1"};
  const char* azure[] = {"ukwest",
                         "westus",
                         "eastus",
                         "taiwan",
                         "uksouth",
                         "westus2",
                         "eastasia",
                         "centralus",
                         "westindia",
                         "japaneast",
                         "japanwest",
                         "italynorth",
                         "southindia",
                         "westeurope",
                         "koreasouth",
                         "norwayeast",
                         "norwaywest",
                         "austriaeast",
                         "francesouth",
                         "northeurope",
                         "koreacentral",
                         "malaysiawest",
                         "spaincentral",
                         "centralindia",
                         "germanynorth",
                         "jioindiawest",
                         "southeastasia",
                         "swedencentral",
                         "francecentral",
                         "polandcentral",
                         "jioindiacentral",
                         "switzerlandwest",
                         "indonesiacentral",
                         "switzerlandnorth",
                         "germanywestcentral"};
  const char* gcp[] = {"us-east1",
                       "us-east4",
                       "us-east5",
                       "us-west1",
                       "us-west2",
                       "us-west3",
                       "us-west4",
                       "us-south1",
                       "us-central1",
                       "asia-east1",
                       "asia-east2",
                       "asia-south1",
                       "asia-south2",
                       "asia-southeast1",
                       "asia-southeast2",
                       "asia-northeast1",
                       "asia-northeast2",
                       "asia-northeast3",
                       "europe-west1",
                       "europe-west2",
                       "europe-west3",
                       "europe-west4",
                       "europe-west6",
                       "europe-west8",
                       "europe-west9",
                       "europe-west10",
                       "europe-west12",
                       "europe-north1",
                       "europe-north2",
                       "europe-central2",
                       "europe-southwest1",
                       "africa-south1",
                       "australia-southeast1",
                       "australia-southeast2"};
  for (const char* r : hetzner) {
    // has_value adds one for each id the table knows.
    found += exactGuess("hetzner", r).has_value();
  }
  for (const char* r : azure) {
    found += exactGuess("azure", r).has_value();
  }
  for (const char* r : gcp) {
    found += exactGuess("gcp", r).has_value();
  }
  // 6 + 35 + 34 = 75, so every listed id must hit.
  EXPECT_EQ(found, 6 + 35 + 34);
  // Clouds without an exact table give no result at all, not the fallback.
  EXPECT_FALSE(exactGuess("aws", "us-east-1"));
  EXPECT_FALSE(exactGuess("vultr", "ewr"));
  // brazilsouth is not in azure's exact table; the heuristic places it later by the brazil rule.
  EXPECT_FALSE(exactGuess("azure", "brazilsouth"));
}

}  // namespace
}  // namespace skerrymoor::geo
