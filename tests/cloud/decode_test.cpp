/*
 * Tests the JSON decoding helpers against what real command output can hold. ParseObjectList skips
 * text before the array and turns malformed input into errors. The member readers treat a member
 * of the wrong kind as missing. The number readers accept numbers, numeric strings and anything
 * else (as 0). SplitValues trims lines and drops the blank ones.
 */
#include "cloud/decode.h"

#include <gtest/gtest.h>

namespace skerrymoor::cloud {
namespace {

using nlohmann::json;

TEST(DecodeTest, NoticesBeforeTheArrayAreDropped) {
  auto list = ParseObjectList("WARNING: upgrade available\n[{\"name\":\"a\"}]", true);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(StringMember((*list)[0], "name"), "a");
  // Input that holds no array comes back unchanged.
  EXPECT_EQ(TrimToJSONArray("{\"a\":1}"), "{\"a\":1}");
}

TEST(DecodeTest, BadListsAreErrorsNotCrashes) {
  struct Case {
    const char* name;
    std::string input;
    bool ok;
    size_t size;
  };
  // A literal null reads as an empty list rather than an error. Elements that are not objects
  // still count. 20 MiB of spaces between brackets still parses.
  const Case cases[] = {
      {"empty", "", false, 0},
      {"truncated", "[{\"name\":\"a\"", false, 0},
      {"html page", "<html><body>502 Bad Gateway</body></html>", false, 0},
      {"object instead of list", "{\"value\":[]}", false, 0},
      {"null is empty", "null", true, 0},
      {"non-object elements", "[1,\"x\",{\"a\":1}]", true, 3},
      {"huge", "[" + std::string(20u << 20, ' ') + "]", true, 0},
  };
  for (const auto& c : cases) {
    auto r = ParseObjectList(c.input, false);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (r) {
      EXPECT_EQ(r->size(), c.size) << c.name;
    }
  }
}

TEST(DecodeTest, MembersOfTheWrongKindReadAsMissing) {
  json obj = json::parse(R"({"s":"text","n":5,"o":{"k":"v"},"a":[1],"nul":null})");
  EXPECT_EQ(StringMember(obj, "s"), "text");
  // A number member gives "" rather than its digits.
  EXPECT_EQ(StringMember(obj, "n"), "");
  EXPECT_EQ(StringMember(obj, "missing"), "");
  EXPECT_NE(ObjectMember(obj, "o"), nullptr);
  EXPECT_EQ(ObjectMember(obj, "a"), nullptr);
  EXPECT_NE(ArrayMember(obj, "a"), nullptr);
  EXPECT_EQ(ArrayMember(obj, "nul"), nullptr);
  EXPECT_EQ(StringMember(json::array(), "s"), "");
}

TEST(DecodeTest, NumbersFromAnyJsonKind) {
  struct Case {
    const char* json;
    long long asInt;
    double asFloat;
  };
  // Fractions truncate toward zero: 4.9 gives 4 and -4.9 gives -4. The value 1e300, too large for
  // an integer, gives 0 as an integer but keeps its value as a float.
  const Case cases[] = {
      {"4", 4, 4.0},
      {"4.9", 4, 4.9},
      {"-4.9", -4, -4.9},
      {"\"12\"", 12, 12.0},
      {"\"0.0104\"", 0, 0.0104},
      {"\"abc\"", 0, 0},
      {"null", 0, 0},
      {"true", 0, 0},
      {"[1]", 0, 0},
      {"1e300", 0, 1e300},
      {"\"\"", 0, 0},
  };
  for (const auto& c : cases) {
    json v = json::parse(c.json);
    EXPECT_EQ(intFromAny(&v), c.asInt) << c.json;
    EXPECT_DOUBLE_EQ(floatFromAny(&v), c.asFloat) << c.json;
  }
  // These overloads look up a member by key, so a missing member reads as 0.
  json obj = json::parse(R"({"vcpu":"2"})");
  EXPECT_EQ(intFromAny(obj, "vcpu"), 2);
  EXPECT_EQ(floatFromAny(obj, "missing"), 0);
  EXPECT_EQ(intFromAny(nullptr), 0);
}

TEST(DecodeTest, PlainValuesAreTrimmedAndSplit) {
  // Surrounding spaces and the \r of a CRLF are removed before empty lines are dropped.
  EXPECT_EQ(SplitValues("  eastus\r\nwestus\n\n  northeurope \n"),
            (std::vector<std::string>{"eastus", "westus", "northeurope"}));
  EXPECT_TRUE(SplitValues("  \n ").empty());
}

}  // namespace
}  // namespace skerrymoor::cloud
