/*
 * Checks that an Error keeps its inner errors reachable through Wrapf and WithContext, and that a
 * Result holds either a value or an Error made by Fail.
 */
#include "common/error.h"

#include <gtest/gtest.h>

namespace skerrymoor::common {
namespace {

constexpr ErrorKind kCustom{"custom"};

TEST(ErrorTest, WrapKeepsCauseReachable) {
  Error root("no such table", &kCustom);
  // The {} is filled with root's message.
  Error wrapped = Wrapf(root, "failed to open database: {}").error();
  Error outer = Error::WithContext("start", wrapped);

  EXPECT_EQ(outer.Message(), "start: failed to open database: no such table");
  // kCustom is found through two layers of wrapping, so Is matches kinds along the whole chain.
  EXPECT_TRUE(outer.Is(kCustom));
  EXPECT_FALSE(outer.Is(kNotFound));
  EXPECT_EQ(outer.Root().Message(), "no such table");
  // Cause is the error directly inside, one level down, while Root is the deepest one.
  ASSERT_NE(outer.Cause(), nullptr);
  EXPECT_EQ(outer.Cause()->Message(), "failed to open database: no such table");
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto parse = [](int v) -> Result<int> {
    if (v < 0) {
      return Fail("negative: {}", v);
    }
    return v * 2;
  };
  EXPECT_EQ(parse(2).value(), 4);
  EXPECT_EQ(parse(-1).error().Message(), "negative: -1");
  EXPECT_EQ(fmt::format("{}", parse(-3).error()), "negative: -3");
}

}  // namespace
}  // namespace skerrymoor::common
