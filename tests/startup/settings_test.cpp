#include "startup/settings.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/files.h"

namespace skerrymoor::startup {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::Create("settings-test-");
    ASSERT_TRUE(dir);
    temp_.emplace(std::move(*dir));
    appdata_.emplace("APPDATA", temp_->Path().string());
  }
  fs::path File() const { return temp_->Path() / "vexholt" / "skerrymoor" / "settings.json"; }
  void WriteRaw(std::string_view text) {
    ASSERT_TRUE(platform::CreateDirectories(File().parent_path(), platform::Access::kOthersRead));
    ASSERT_TRUE(platform::WriteFile(File(), text, platform::Access::kOwnerOnly));
  }

  std::optional<platform::TempDir> temp_;
  std::optional<platform::ScopedEnv> appdata_;
};

TEST_F(SettingsTest, MissingFileGivesDefaultsWithoutError) {
  auto loaded = LoadSettings();
  EXPECT_FALSE(loaded.error);
  EXPECT_EQ(loaded.settings, Settings{});
}

TEST_F(SettingsTest, ReadsPartialCaseInsensitiveAndIgnoresUnknownKeys) {
  WriteRaw(R"({"theme": "light", "SKIP_AWS_INSTALL": true, "future": [1, 2]})");
  auto loaded = LoadSettings();
  ASSERT_FALSE(loaded.error);
  Settings want;
  want.Theme = "light";
  want.SkipAWSInstall = true;
  EXPECT_EQ(loaded.settings, want);
}

TEST_F(SettingsTest, BrokenFileGivesDefaultsAndErrorThenSaveRepairsIt) {
  for (std::string_view broken : {"{not json", R"({"theme": 5, "skip_aws_install": true})", "[]"}) {
    WriteRaw(broken);
    auto loaded = LoadSettings();
    EXPECT_TRUE(loaded.error) << broken;
    EXPECT_EQ(loaded.settings, Settings{}) << "no partly decoded record: " << broken;
  }
  Settings s;
  s.Theme = "dark";
  ASSERT_TRUE(SaveSettings(s));
  auto loaded = LoadSettings();
  EXPECT_FALSE(loaded.error);
  EXPECT_EQ(loaded.settings, s);
}

TEST_F(SettingsTest, SavedFormIsExactOwnerOnlyAndLeavesNoTempFiles) {
  Settings s;
  s.Theme = "dark";
  s.SkipVultrInstall = true;
  ASSERT_TRUE(SaveSettings(s));
  auto text = platform::ReadFile(File());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"skip_azure_install\": false,\n"
            "  \"skip_gcloud_install\": false,\n"
            "  \"skip_hcloud_install\": false,\n"
            "  \"skip_aws_install\": false,\n"
            "  \"skip_vultr_install\": true,\n"
            "  \"theme\": \"dark\",\n"
            "  \"vnc_password\": \"\"\n"
            "}");
#ifndef _WIN32  // Windows files carry the profile's ACL, not mode bits
  EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(File().parent_path())) {
    ++count;
  }
  EXPECT_EQ(count, 1);
}

TEST_F(SettingsTest, RoundTripKeepsEveryField) {
  Settings s{true, true, true, true, true, "light", "p\"w<&>"};
  ASSERT_TRUE(SaveSettings(s));
  auto loaded = LoadSettings();
  ASSERT_FALSE(loaded.error);
  EXPECT_EQ(loaded.settings, s);
}

TEST_F(SettingsTest, SaveReportsAnUnusableConfigDir) {
  ASSERT_TRUE(platform::WriteFile(temp_->Path() / "plain", "x", platform::Access::kOwnerOnly));
  platform::ScopedEnv appdata("APPDATA", (temp_->Path() / "plain").string());
  EXPECT_FALSE(SaveSettings(Settings{}));
  EXPECT_EQ(LoadSettings().settings, Settings{});
}

}  // namespace
}  // namespace skerrymoor::startup
