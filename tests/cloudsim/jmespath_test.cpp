/*
 * Runs EvaluateQuery against one fixed JSON document of reservations and images and compares the
 * compact dump of each result with the expected text. A second test checks that malformed queries
 * and unknown functions give an empty result instead of a value.
 */
#include "cloudsim/jmespath.h"

#include <gtest/gtest.h>

namespace skerrymoor::cloudsim {
namespace {

TEST(JmesPathTest, EvaluatesTheQueriesTheToolsAreGiven) {
  Json data = Json::parse(R"({
    "Reservations": [
      {"Instances": [{"InstanceId": "i-1", "Tags": [{"Key": "Name", "Value": "web"}], "State": {"Name": "running"}}]},
      {"Instances": [{"InstanceId": "i-2", "State": {"Name": "stopped"}}]}],
    "Images": [{"ImageId": "ami-old", "CreationDate": "2024-01"}, {"ImageId": "ami-new", "CreationDate": "2024-11"},
               {"ImageId": "ami-mid", "CreationDate": "2024-06"}],
    "id": "abc"})");
  struct Case {
    const char* query;
    const char* expected;
  };
  // "[]" flattens one level, so "Reservations[].Instances[]" gives a flat list, while "[*]"
  // projects and keeps the nesting, giving a list of lists. Missing keys, out-of-range indexes and
  // a filter with no match piped into [0] (i-2 has no Tags) all give null, not a failure.
  const Case cases[] = {
      {"id", R"("abc")"},
      {"Images[].ImageId", R"(["ami-old","ami-new","ami-mid"])"},
      {"Images[*].ImageId", R"(["ami-old","ami-new","ami-mid"])"},
      {"Images[0].ImageId", R"("ami-old")"},
      {"sort_by(Images, &CreationDate)[-1].ImageId", R"("ami-new")"},
      {"sort_by(Images, &CreationDate)[-1].{a:ImageId}", R"({"a":"ami-new"})"},
      {"Reservations[*].Instances[*].{Id:InstanceId,Name:Tags[?Key=='Name']|[0].Value,State:State."
       "Name}",
       R"([[{"Id":"i-1","Name":"web","State":"running"}],[{"Id":"i-2","Name":null,"State":"stopped"}]])"},
      {"Reservations[].Instances[].InstanceId", R"(["i-1","i-2"])"},
      {"Images[?ImageId!='ami-old'] | length(@)", "2"},
      {"missing.deeper", "null"},
      {"Images[9].ImageId", "null"},
  };
  for (const auto& c : cases) {
    auto r = EvaluateQuery(c.query, data);
    // ASSERT returns from the test on the first query that fails to evaluate, so no later case
    // runs and r is never dereferenced when empty.
    ASSERT_TRUE(r) << c.query;
    EXPECT_EQ(r->dump(), c.expected) << c.query;
  }
}

TEST(JmesPathTest, RefusesQueriesThatDoNotParse) {
  // These cover an unclosed bracket, brace and filter, a trailing dot, an empty path segment, a
  // stray character and an unknown function name. Each must fail even against an empty object.
  for (const char* bad : {"[", "a.", "{a:b", "Images[?Key=='x'", "nosuchfn(@)", "a..b", "#"}) {
    EXPECT_FALSE(EvaluateQuery(bad, Json::object())) << bad;
  }
}

}  // namespace
}  // namespace skerrymoor::cloudsim
