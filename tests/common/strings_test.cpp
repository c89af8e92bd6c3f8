#include "common/strings.h"

#include <gtest/gtest.h>

namespace skerrymoor::common {
namespace {

TEST(StringsTest, TrimAndCase) {
  EXPECT_EQ(TrimSpace("  a b \r\n"), "a b");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(ToLower("Standard_B1s"), "standard_b1s");
  EXPECT_TRUE(EqualsIgnoreCase("Standard_B1s", "standard_b1S"));
  EXPECT_FALSE(EqualsIgnoreCase("abc", "abcd"));
  EXPECT_TRUE(ContainsIgnoreCase("openSUSE Leap", "suse"));
}

TEST(StringsTest, SplitKeepsEmptyPartsFieldsDoesNot) {
  EXPECT_EQ(Split("a::b", ":"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Split("", ":"), (std::vector<std::string>{""}));
  EXPECT_EQ(Fields("  y  yes\tno \n"), (std::vector<std::string>{"y", "yes", "no"}));
  EXPECT_TRUE(Fields("   ").empty());
  EXPECT_EQ(Join({"a", "b", "c"}, " "), "a b c");
  EXPECT_EQ(ReplaceAll("2404-2404", "2404", "24.04"), "24.04-24.04");
}

}  // namespace
}  // namespace skerrymoor::common
