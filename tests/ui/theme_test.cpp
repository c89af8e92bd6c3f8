#include "ui/theme.h"

#include <gtest/gtest.h>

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
