// A throw-away configuration directory (APPDATA) for dashboard tests, with
// the palette forgotten before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/env.h"
#include "platform/files.h"
#include "ui/theme.h"

namespace skerrymoor::ui {

class ConfigDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::Create("ui-test-");
    ASSERT_TRUE(dir);
    temp_.emplace(std::move(*dir));
    appdata_.emplace("APPDATA", temp_->Path().string());
    ResetThemeForTesting();
  }
  void TearDown() override { ResetThemeForTesting(); }

  std::filesystem::path ConfigDir() const { return temp_->Path() / "vexholt" / "skerrymoor"; }
  std::filesystem::path SettingsFile() const { return ConfigDir() / "settings.json"; }

  std::optional<platform::TempDir> temp_;
  std::optional<platform::ScopedEnv> appdata_;
};

}  // namespace skerrymoor::ui
