// A temporary configuration directory for the process-wide activity log.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "activitylog/activitylog.h"
#include "activitylog/internal.h"
#include "platform/env.h"
#include "platform/files.h"

namespace skerrymoor::activitylog {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The writer thread reads APPDATA per entry: change it only while idle.
    ASSERT_TRUE(Drain(std::chrono::seconds(30)));
    auto dir = platform::TempDir::Create("activitylog-test-");
    ASSERT_TRUE(dir);
    temp_.emplace(std::move(*dir));
    appdata_.emplace("APPDATA", temp_->Path().string());
  }
  void TearDown() override { ASSERT_TRUE(Drain(std::chrono::seconds(30))); }

  std::filesystem::path LogDir() const { return temp_->Path() / "vexholt" / "skerrymoor" / "logs"; }
  std::filesystem::path Today() const {
    return LogDir() / (internal::DayFileName(std::chrono::system_clock::now()) + ".log");
  }
  std::string TodayText() {
    EXPECT_TRUE(Drain(std::chrono::seconds(30)));
    return platform::ReadFile(Today()).value_or("");
  }

  std::optional<platform::TempDir> temp_;
  std::optional<platform::ScopedEnv> appdata_;
};

}  // namespace skerrymoor::activitylog
