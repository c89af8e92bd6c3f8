/*
 * Checks ParseColor on named colors, a capitalized alternate spelling, six- and three-digit hex
 * and default, with empty, malformed and unknown names giving nullopt, and checks that Color::Name
 * output parses back to the same color.
 */
#include "tui/color.h"

#include <gtest/gtest.h>

namespace skerrymoor::tui {
namespace {

TEST(ParseColorTest, NamesHexAndStandard) {
  struct Case {
    const char* name;
    std::optional<Color> want;
  };
  // A three-digit hex repeats each digit, so #ABC gives AA, BB, CC; five digits or non-hex digits
  // give nullopt.
  const Case cases[] = {
      {"black", kBlack},
      {"white", kWhite},
      {"red", kRed},
      {"green", kGreen},
      {"yellow", kYellow},
      {"gray", kGray},
      {"Grey", kGray},
      {"blue", kBlue},
      {"aqua", kAqua},
      {"purple", kPurple},
      {"teal", kTeal},
      {"darkgray", Color::Rgb(0xA9, 0xA9, 0xA9)},
      {"orange", Color::Rgb(0xFF, 0xA5, 0x00)},
      {"darkorange", Color::Rgb(0xFF, 0x8C, 0x00)},
      {"darkcyan", Color::Rgb(0x00, 0x8B, 0x8B)},
      {"darkblue", Color::Rgb(0x00, 0x00, 0x8B)},
      {"darkmagenta", Color::Rgb(0x8B, 0x00, 0x8B)},
      {"rebeccapurple", Color::Rgb(0x66, 0x33, 0x99)},
      {"#1e90ff", Color::Rgb(0x1E, 0x90, 0xFF)},
      {"#ABC", Color::Rgb(0xAA, 0xBB, 0xCC)},
      {"default", Color::Default()},
      {"", std::nullopt},
      {"#12345", std::nullopt},
      {"#gggggg", std::nullopt},
      {"Press Enter", std::nullopt},
      {"nosuchcolor", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseColor(c.name), c.want) << c.name;
  }
}

TEST(ColorNameTest, RoundTrips) {
  // A named constant, an arbitrary RGB and the default color each make Name produce a different
  // kind of text that must parse back.
  for (Color c : {kRed, kNavy, Color::Rgb(1, 2, 3), Color::Default()}) {
    EXPECT_EQ(ParseColor(c.Name()), c) << c.Name();
  }
}

}  // namespace
}  // namespace skerrymoor::tui
