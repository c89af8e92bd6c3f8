#include "ui/theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/files.h"
#include "startup/settings.h"
#include "ui_fixture.h"

namespace skerrymoor::ui {
namespace {

using tui::Color;

struct TagCase {
  Color color;
  std::string tag;
};

TEST(ColorToTagTest, NamedColoursByNameOthersAsHex) {
  const TagCase cases[] = {
      {Color::Standard(0), "black"},
      {Color::Standard(2), "green"},
      {Color::Standard(5), "purple"},
      {Color::Standard(6), "teal"},
      {Color::Standard(8), "gray"},
      {Color::Standard(9), "red"},
      {Color::Standard(11), "yellow"},
      {Color::Standard(12), "blue"},
      {Color::Standard(14), "aqua"},
      {Color::Standard(15), "white"},
      {Color::Rgb(0, 0, 0x8b), "darkblue"},
      {Color::Rgb(0, 0x8b, 0x8b), "darkcyan"},
      {Color::Rgb(0x8b, 0, 0x8b), "darkmagenta"},
      {Color::Rgb(0xa9, 0xa9, 0xa9), "darkgray"},
      {Color::Rgb(0xff, 0x8c, 0), "darkorange"},
      {Color::Rgb(0xff, 0xa5, 0), "orange"},
      // Not in the table: the hexadecimal form, standard colours resolved first.
      {Color::Rgb(0, 0x78, 0xa0), "#0078a0"},
      {Color::Standard(1), "#800000"},
      {Color::Standard(10), "#00ff00"},
      {Color::Rgb(0, 0, 0), "#000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colorToTag(c.color), c.tag) << c.color.Name();
  }
}

TEST(ColorToTagTest, DarkPaletteTagsAreNamesLightPaletteTagsAreHex) {
  EXPECT_EQ(colorToTag(DarkTheme().Muted), "darkgray");
  EXPECT_EQ(colorToTag(DarkTheme().Text), "white");
  EXPECT_EQ(colorToTag(LightTheme().Muted), "#506482");
  EXPECT_EQ(colorToTag(LightTheme().SelectedFg), "white");
}

// Relative luminance of a colour (sRGB), for contrast ratios.
double Luminance(Color c) {
  const std::string hex = colorToHex(c);
  double sum = 0;
  const double weights[] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; ++i) {
    double v = std::stoi(hex.substr(1 + 2 * static_cast<size_t>(i), 2), nullptr, 16) / 255.0;
    v = v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    sum += weights[i] * v;
  }
  return sum;
}

double Contrast(Color a, Color b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The roles of the colour tags inside texts: the dark palette keeps the tags
// those texts have always had; the light one reads on the backgrounds the
// texts stand on (the help on DialogBg, the login page and lists on
// Background, the header's name and the footer's total on their bars).
TEST(TextRolesTest, DarkKeepsItsTagsLightIsReadable) {
  const Theme& dark = DarkTheme();
  EXPECT_EQ(colorToTag(dark.Heading), "yellow");
  EXPECT_EQ(colorToTag(dark.Emphasis), "green");
  EXPECT_EQ(colorToTag(dark.Hint), "gray");
  EXPECT_EQ(colorToTag(dark.Accent), "yellow");

  const Theme& l = LightTheme();
  struct Case {
    const char* name;
    Color fg;
    Color bg;
  };
  const Case cases[] = {
      {"Heading on Background", l.Heading, l.Background},
      {"Heading on DialogBg", l.Heading, l.DialogBg},
      {"Heading on HeaderBg", l.Heading, l.HeaderBg},
      {"Emphasis on DialogBg", l.Emphasis, l.DialogBg},
      {"Emphasis on Background", l.Emphasis, l.Background},
      {"Emphasis on FooterBg", l.Emphasis, l.FooterBg},
      {"Hint on Background", l.Hint, l.Background},
      {"Hint on DialogBg", l.Hint, l.DialogBg},
  };
  for (const Case& c : cases) {
    EXPECT_GE(Contrast(c.fg, c.bg), 4.5) << c.name;
  }
  // The measure itself: the light PriceText on the footer bar does not read.
  EXPECT_LT(Contrast(l.PriceText, l.FooterBg), 2.0);
}

using ThemeTest = ConfigDirTest;

TEST_F(ThemeTest, WithoutSettingsTheDarkPaletteAndNoFileIsCreated) {
  EXPECT_EQ(GetTheme(), DarkTheme());
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

TEST_F(ThemeTest, SavedThemeSelectsOnlyOnExactLight) {
  for (const auto& [saved, light] : {std::pair{"light", true}, {"Light", false}, {"dark", false}}) {
    startup::Settings s;
    s.Theme = saved;
    ASSERT_TRUE(startup::SaveSettings(s));
    ResetThemeForTesting();
    EXPECT_EQ(GetTheme() == LightTheme(), light) << saved;
  }
}

TEST_F(ThemeTest, InitThemeSelectsWithoutSaving) {
  InitTheme("light");
  EXPECT_EQ(GetTheme(), LightTheme());
  InitTheme("Light");
  EXPECT_EQ(GetTheme(), DarkTheme());
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

TEST_F(ThemeTest, SetThemeSelectsAndSavesKeepingOtherSettings) {
  startup::Settings s;
  s.SkipAWSInstall = true;
  ASSERT_TRUE(startup::SaveSettings(s));
  ASSERT_TRUE(SetTheme("light"));
  EXPECT_EQ(GetTheme(), LightTheme());
  auto loaded = startup::LoadSettings();
  ASSERT_FALSE(loaded.error);
  EXPECT_EQ(loaded.settings.Theme, "light");
  EXPECT_TRUE(loaded.settings.SkipAWSInstall);
}

TEST_F(ThemeTest, FailedSaveKeepsTheSelection) {
  // A plain file where the configuration directory should be.
  std::filesystem::create_directories(temp_->Path() / "vexholt");
  ASSERT_TRUE(platform::WriteFile(ConfigDir(), "x", platform::Access::kOwnerOnly));
  EXPECT_FALSE(SetTheme("light"));
  EXPECT_EQ(GetTheme(), LightTheme());
}

}  // namespace
}  // namespace skerrymoor::ui
