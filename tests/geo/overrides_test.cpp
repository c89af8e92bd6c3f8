/*
 * Checks the shipped geo override seed and the functions built on it. loadOverrides parses the
 * shipped document once and hands back the same set on every call. overrideGuess looks a region up
 * in that set under a "cloud:region" key, lower-casing the region but leaving the cloud as given.
 * parseOverrides turns JSON text into a set: later duplicate entries replace earlier ones, and
 * every failure carries one fixed message prefix. applyOverrides with a null store reports
 * success, even for a broken set.
 */
#include "geo/overrides.h"

#include <gtest/gtest.h>

#include <map>

namespace skerrymoor::geo {
namespace {

TEST(SeedTest, ShippedDocumentHas42EntriesAndItsVersion) {
  const OverrideSet& seed = loadOverrides();
  // The streamed message is only evaluated when the assertion fails, which is exactly when error
  // is set, so dereferencing it there is sound.
  ASSERT_FALSE(seed.error) << seed.error->Message();
  EXPECT_EQ(seed.version, "2025-12-24-geo-seed-2");
  EXPECT_EQ(seed.lookup.size(), 42u);
  std::map<std::string, int> perCloud;
  for (const auto& [key, guess] : seed.lookup) {
    // The cloud is the part of the key before the first colon; a key with no colon would count as
    // a cloud of its own.
    ++perCloud[key.substr(0, key.find(':'))];
    EXPECT_FALSE(guess.City.empty()) << key;
  }
  // The two counts add up to the 42 checked above, so no other cloud appears in the seed.
  EXPECT_EQ(perCloud, (std::map<std::string, int>{{"azure", 26}, {"gcp", 16}}));
  // Loaded once: the same object every time.
  EXPECT_EQ(&loadOverrides(), &seed);
}

// "AZURE" misses while "UKSouth" hits, so only the region is lower-cased before the lookup.
TEST(SeedTest, OverrideGuessLooksUpCloudAsGivenRegionLowerCased) {
  struct Case {
    const char* cloud;
    const char* region;
    std::optional<Guess> want;
  } cases[] = {
      {"azure", "uksouth", Guess{"London", 51.5072, -0.1276}},
      {"azure", "UKSouth", Guess{"London", 51.5072, -0.1276}},
      {"azure", "norwaywest", Guess{"Bergen", 60.3913, 5.3221}},
      {"azure", "taiwan", Guess{"Taipei", 25.033, 121.5654}},
      {"azure", "malaysiawest", Guess{"Kuala Lumpur", 3.139, 101.6869}},
      {"gcp", "us-east4", Guess{"Ashburn", 39.0438, -77.4874}},
      {"gcp", "southamerica-east1", Guess{"Sao Paulo", -23.5505, -46.6333}},
      {"gcp", "asia-southeast1", Guess{"Singapore", 1.3521, 103.8198}},
      {"AZURE", "uksouth", std::nullopt},
      {"azure", "eastus", std::nullopt},
      {"gcp", "us-west1", std::nullopt},
      {"aws", "uksouth", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overrideGuess(c.cloud, c.region), c.want) << c.cloud << ":" << c.region;
  }
}

TEST(ParseOverridesTest, LowerCasesKeysAndLaterEntriesWin) {
  // "Version", "CLOUD" and "Region" are accepted, so field names match in any case. The last entry
  // has no lat or lon and ends up with 0 for both.
  auto set = parseOverrides(R"({"Version":"v9","overrides":[
      {"cloud":"Azure","region":"UKSouth","city":"A","lat":1,"lon":2},
      {"CLOUD":"azure","Region":"uksouth","city":"B","lat":3,"lon":4},
      {"cloud":"gcp","region":"x","city":"C"}]})");
  ASSERT_FALSE(set.error);
  EXPECT_EQ(set.version, "v9");
  // Both azure entries fold into "azure:uksouth", and the second one ("B", 3, 4) replaces the
  // first.
  EXPECT_EQ(set.lookup,
            (std::map<std::string, Guess>{{"azure:uksouth", {"B", 3, 4}}, {"gcp:x", {"C", 0, 0}}}));
}

TEST(ParseOverridesTest, BrokenDocumentsFailWithContext) {
  struct Case {
    const char* doc;
    // Empty and truncated text fail inside the JSON parser, so only the prefix is checked for
    // them.
    const char* cause;  // null: the JSON parser's own message
  } cases[] = {
      {"", nullptr},
      {"{", nullptr},
      {"[]", "document is not an object"},
      {R"({"version":5})", "field version is not a string"},
      {R"({"overrides":{}})", "field overrides is not a list"},
      {R"({"overrides":[{"lat":"north"}]})", "field lat is not a number"},
      {R"({"overrides":[7]})", "override entry is not an object"},
  };
  for (const auto& c : cases) {
    auto set = parseOverrides(c.doc);
    ASSERT_TRUE(set.error) << c.doc;
    const std::string& message = set.error->Message();
    EXPECT_TRUE(message.starts_with("failed to parse geo overrides: ")) << message;
    if (c.cause != nullptr) {
      EXPECT_EQ(message, std::string("failed to parse geo overrides: ") + c.cause);
    }
    // A failed parse keeps no partial entries, even when it fails inside the overrides list.
    EXPECT_TRUE(set.lookup.empty());
  }
}

TEST(ApplyOverridesTest, NullStoreDoesNothing) {
  EXPECT_TRUE(ApplyOverrides(nullptr));
  // Even a broken seed is not reported without a store.
  EXPECT_TRUE(applyOverrides(nullptr, parseOverrides("{"), true));
}

TEST(OverridesMarkerKeyTest, Format) {
  // The version is appended verbatim after the fixed prefix.
  EXPECT_EQ(overridesMarkerKey("2025-12-24-geo-seed-2"),
            "geo:overrides:applied:2025-12-24-geo-seed-2");
}

}  // namespace
}  // namespace skerrymoor::geo
