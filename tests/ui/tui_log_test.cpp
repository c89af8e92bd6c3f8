/*
 * Tests the dashboard's debug log: it is switched on only by the exact value "1" in
 * SKERRYMOOR_DEBUG_LOG or SKERRYMOOR_DEBUG, each start writes a fresh file with a session header,
 * every line carries a timestamp, lines from concurrent threads stay whole, and an unusable
 * configuration directory fails the start. The fixture builds on ConfigDirTest's throw-away
 * APPDATA, overrides both variables for the rest of a test, and resets the cached switch so
 * InitTUILog reads them again.
 */
#include "ui/tui_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "ui_fixture.h"

namespace skerrymoor::ui {
namespace {

class TUILogTest : public ConfigDirTest {
 protected:
  // Resetting on both sides keeps a switch cached by one test from reaching the next.
  void SetUp() override {
    ConfigDirTest::SetUp();
    ResetTUILogSwitchForTesting();
  }
  void TearDown() override {
    ResetTUILogSwitchForTesting();
    ConfigDirTest::TearDown();
  }
  // Sets both switches for the rest of the test and starts a session.
  void Start(std::optional<std::string> debugLog, std::optional<std::string> debug) {
    // Each call replaces the override held in the optional; the reset that follows makes
    // InitTUILog read the new values rather than an earlier decision.
    debugLog_.emplace("SKERRYMOOR_DEBUG_LOG", std::move(debugLog));
    debug_.emplace("SKERRYMOOR_DEBUG", std::move(debug));
    ResetTUILogSwitchForTesting();
    ASSERT_TRUE(InitTUILog());
  }
  std::filesystem::path LogFile() const { return ConfigDir() / "tui_debug.log"; }
  // A missing file is flagged by the EXPECT and then yields an empty list.
  std::vector<std::string> Lines() {
    auto text = platform::ReadFile(LogFile());
    EXPECT_TRUE(text);
    std::vector<std::string> lines;
    std::istringstream in(text ? *text : "");
    for (std::string l; std::getline(in, l);) {
      lines.push_back(l);
    }
    return lines;
  }

  std::optional<platform::ScopedEnv> debugLog_;
  std::optional<platform::ScopedEnv> debug_;
};

// A timestamp of the form [HH:MM:SS.mmm] and a space, then any text.
const std::regex kLine(R"(\[\d\d:\d\d:\d\d\.\d{3}\] .*)");

TEST_F(TUILogTest, SwitchIsExactlyOneInEitherVariable) {
  struct Case {
    std::optional<std::string> debugLog, debug;
    bool on;
  };
  // "0" beside "1" is still on because either variable is enough; "true", " 1" and "yes" stay off
  // because only the exact string counts.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {"1", std::nullopt, true},
      {std::nullopt, "1", true},           {"0", "1", true},
      {"true", std::nullopt, false},       {" 1", "yes", false},
  };
  for (const auto& c : cases) {
    // Removing the file first makes the exists check reflect only this case's session.
    std::filesystem::remove(LogFile());
    Start(c.debugLog, c.debug);
    // A line is logged so an enabled session has written something, while a disabled one must
    // create no file at all.
    LogTUI("Key Event: {}", "x");
    EXPECT_EQ(TUILogEnabled(), c.on) << c.debugLog.value_or("-") << "/" << c.debug.value_or("-");
    EXPECT_EQ(std::filesystem::exists(LogFile()), c.on);
    CloseTUILog();
  }
}

TEST_F(TUILogTest, FreshFileEachStartFirstLineSessionStarted) {
  Start("1", std::nullopt);
  LogTUI("Switched to page: {}", "main");
  auto first = Lines();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(std::regex_match(first[0], kLine)) << first[0];
  EXPECT_TRUE(first[0].ends_with("] === TUI Session Started ===")) << first[0];
  EXPECT_TRUE(first[1].ends_with("] Switched to page: main")) << first[1];
  CloseTUILog();
  // This line must not reach the file: the next start's log then holds only its own header,
  // showing both the close and the truncation.
  LogTUI("after close");  // ignored

  Start("1", std::nullopt);  // the next start
  auto second = Lines();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(second[0].ends_with("=== TUI Session Started ==="));
}

TEST_F(TUILogTest, LinesOfManyThreadsNeverMix) {
  Start("1", std::nullopt);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        LogTUI("thread {} line {} {}", t, i, std::string(100, static_cast<char>('a' + t)));
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  auto lines = Lines();
  // Four threads times 200 messages is 800, plus the session header.
  ASSERT_EQ(lines.size(), 801u);
  // The backreference with {99} requires all 100 letters to equal the first one, so a line holding
  // text from two threads fails the match.
  const std::regex whole(R"(\[\d\d:\d\d:\d\d\.\d{3}\] thread (\d) line \d+ ([a-d])\2{99})");
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
  }
}

TEST_F(TUILogTest, UnusableConfigDirectoryIsAnError) {
  // APPDATA names a file: the configuration directory cannot be made.
  auto file = temp_->Path() / "plain-file";
  ASSERT_TRUE(platform::WriteFile(file, "x", platform::Access::kOwnerOnly));
  // APPDATA names a regular file, so the configuration directory under it cannot be made even
  // though the switch is "1".
  platform::ScopedEnv appdata("APPDATA", file.string());
  platform::ScopedEnv on("SKERRYMOOR_DEBUG_LOG", "1");
  ResetTUILogSwitchForTesting();
  EXPECT_FALSE(InitTUILog());
  EXPECT_FALSE(TUILogEnabled());
}

}  // namespace
}  // namespace skerrymoor::ui
