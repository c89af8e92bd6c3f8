/*
 * Tests the JSON form of a Guess, the cache key, and GetOrGuess without a store. EncodeGuess is
 * expected to write city, lat and lon in that order with shortest round-trip numbers and to refuse
 * non-finite coordinates. DecodeGuess matches keys without regard to case, skips unknown keys,
 * treats null or missing fields as defaults and reports the first wrong field. With a null store,
 * GetOrGuess is expected to take the seed's answer when the cloud and the lower-cased region
 * match, and the heuristic's otherwise.
 */
#include "geo/guess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace skerrymoor::geo {
namespace {

TEST(GuessJsonTest, EncodesKeysInOrderWithShortestNumbers) {
  struct Case {
    Guess in;
    const char* want;
  } cases[] = {
      {{"London", 51.5072, -0.1276}, R"({"city":"London","lat":51.5072,"lon":-0.1276})"},
      {{"Berlin", 52.52, 13.405}, R"({"city":"Berlin","lat":52.52,"lon":13.405})"},
      {{"", 0, 0}, R"({"city":"","lat":0,"lon":0})"},
      {{"Quo\"te\\", 1, -2.5}, R"({"city":"Quo\"te\\","lat":1,"lon":-2.5})"},
      {{"São Paulo", -23.5505, -46.6333}, R"({"city":"São Paulo","lat":-23.5505,"lon":-46.6333})"},
      {{"x", 0.1 + 0.2, 1e-7}, R"({"city":"x","lat":0.30000000000000004,"lon":1e-07})"},
  };
  for (const auto& c : cases) {
    auto got = EncodeGuess(c.in);
    ASSERT_TRUE(got) << c.want;
    EXPECT_EQ(*got, c.want);
    auto back = DecodeGuess(*got);
    ASSERT_TRUE(back) << *got;
    EXPECT_EQ(*back, c.in);
  }
}

// NaN and infinity have no JSON number form, so encoding fails.
TEST(GuessJsonTest, NonFiniteCoordinatesDoNotEncode) {
  EXPECT_FALSE(EncodeGuess({"x", std::nan(""), 0}));
  EXPECT_FALSE(EncodeGuess({"x", 0, std::numeric_limits<double>::infinity()}));
}

// An invalid byte in the city does not fail encoding, and the output still decodes.
TEST(GuessJsonTest, InvalidUtf8CityIsReplacedNotRejected) {
  auto got = EncodeGuess({"bad\xff", 1, 2});
  ASSERT_TRUE(got);
  EXPECT_TRUE(DecodeGuess(*got));
}

// A top-level null or {} gives an empty Guess; trailing text, a non-object, a wrong field type or
// a number that overflows fails.
TEST(GuessJsonTest, Decodes) {
  struct Case {
    const char* in;
    bool ok;
    Guess want;
  } cases[] = {
      {R"({"city":"Oslo","lat":59.9139,"lon":10.7522})", true, {"Oslo", 59.9139, 10.7522}},
      {R"({"City":"Oslo","LAT":1,"Lon":2,"extra":[1]})", true, {"Oslo", 1, 2}},
      {R"({"lat":3})", true, {"", 3, 0}},
      {R"({"city":null,"lat":null})", true, {}},
      {"null", true, {}},
      {"{}", true, {}},
      {"", false, {}},
      {"not json", false, {}},
      {R"({"city":"x"} trailing)", false, {}},
      {"[1,2]", false, {}},
      {R"({"city":5})", false, {}},
      {R"({"lat":"51.5"})", false, {}},
      {R"({"lat":1e999})", false, {}},
  };
  for (const auto& c : cases) {
    auto got = DecodeGuess(c.in);
    EXPECT_EQ(got.has_value(), c.ok) << c.in;
    if (got && c.ok) {
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

// Messages are compared verbatim, including the JSON library's own overflow message; when several
// fields are wrong, city is checked first.
TEST(GuessJsonTest, DecodeErrorsNameWhatIsWrong) {
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {"[1,2]", "guess is not an object"},
      {"\"London\"", "guess is not an object"},
      {R"({"city":5})", "field city is not a string"},
      {R"({"lat":"51.5"})", "field lat is not a number"},
      {R"({"lon":true})", "field lon is not a number"},
      {R"({"lat":1e999})", "[json.exception.out_of_range.406] number overflow parsing '1e999'"},
      {R"({"lon":"x","lat":"y","city":[]})", "field city is not a string"},  // city first
  };
  for (const auto& c : cases) {
    auto got = DecodeGuess(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().Message(), c.error) << c.in;
  }
}

// Only the region is lower-cased, so UKSouth and uksouth share one entry while Azure and azure do
// not.
TEST(CacheKeyTest, CloudAsGivenRegionLowerCased) {
  EXPECT_EQ(cacheKey("azure", "uksouth"), "geo:guess:v4:azure:uksouth");
  EXPECT_EQ(cacheKey("azure", "UKSouth"), "geo:guess:v4:azure:uksouth");
  EXPECT_EQ(cacheKey("Azure", "uksouth"), "geo:guess:v4:Azure:uksouth");
  EXPECT_EQ(cacheKey("gcp", "US-East1"), "geo:guess:v4:gcp:us-east1");
}

struct NoStoreCase {
  const char* what;
  const char* cloud;
  const char* region;
  const char* name;
  Guess want;
};

void PrintTo(const NoStoreCase& c, std::ostream* os) { *os << c.what; }

class GetOrGuessNoStoreTest : public ::testing::TestWithParam<NoStoreCase> {};

// The name is not needed for a seed hit, as the CentralIndia case passes an empty name.
TEST_P(GetOrGuessNoStoreTest, SeedThenHeuristic) {
  const NoStoreCase& c = GetParam();
  EXPECT_EQ(GetOrGuess(nullptr, c.cloud, c.region, c.name), c.want);
}

// centralindia shows the seed's Pune winning over the heuristic's Delhi; Azure with a capital A
// misses the seed and ends at the heuristic's fallback, Frankfurt.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetOrGuessNoStoreTest,
    ::testing::Values(
        NoStoreCase{
            "seed azure uksouth", "azure", "uksouth", "UK South", {"London", 51.5072, -0.1276}},
        NoStoreCase{"seed wins over heuristic",
                    "azure",
                    "centralindia",
                    "Central India",
                    {"Pune", 18.5204, 73.8567}},
        NoStoreCase{"seed region case", "azure", "CentralIndia", "", {"Pune", 18.5204, 73.8567}},
        NoStoreCase{"seed gcp", "gcp", "us-central1", "", {"Des Moines", 41.5868, -93.625}},
        NoStoreCase{"seed cloud compared as given",
                    "Azure",
                    "uksouth",
                    "uksouth",
                    {"Frankfurt", 50.1109, 8.6821}},
        NoStoreCase{
            "heuristic exact gcp", "gcp", "us-west1", "us-west1", {"San Jose", 37.3382, -121.8863}},
        NoStoreCase{
            "heuristic rule 2", "gcp", "us-west9", "us-west9", {"Des Moines", 41.5868, -93.625}},
        NoStoreCase{
            "heuristic fallback", "aws", "us-east-1", "us-east-1", {"Frankfurt", 50.1109, 8.6821}},
        NoStoreCase{"hetzner", "hetzner", "hel1", "Helsinki", {"Helsinki", 60.17, 24.94}}));

}  // namespace
}  // namespace skerrymoor::geo
