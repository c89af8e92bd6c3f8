// The Windows build of the toolkit's example, run under wine in tmux: keys
// reach it through the console's input records, and quitting hands the
// terminal back in normal mode. Runs when SKERRYMOOR_WINE_TUI_DEMO names the
// cross-built tui_demo.exe (scripts/test.sh sets it after the Windows build).
#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/tmux_session.h"

namespace skerrymoor::testing {
namespace {

TEST(TuiDemoUnderWineTest, KeysModalAndQuitRestoreTheConsole) {
  auto exe = platform::GetEnv("SKERRYMOOR_WINE_TUI_DEMO");
  if (!exe || exe->empty()) {
    GTEST_SKIP() << "SKERRYMOOR_WINE_TUI_DEMO is not set";
  }
  TmuxOptions options;
  options.argv = {"sh", "-c",
                  "\"$0\" \"$1\" 30; echo \"demo-exit=$?\"; "
                  "stty -a | tr ';' '\\n' | tr -s ' ' '\\n' | grep -E '^-?(icanon|echo|isig)$'; "
                  "echo stty-done; exec sleep 60",
                  WINE_RUN_PATH, *exe};
  options.cols = 80;
  options.rows = 24;
  auto started = TmuxSession::Start(options);
  ASSERT_TRUE(started) << started.error().Message();
  TmuxSession& tmux = **started;
  std::string screen;
  // wine needs a while to start.
  ASSERT_TRUE(tmux.WaitForText("row 1 of 30", std::chrono::seconds(90), &screen)) << screen;
  EXPECT_NE(screen.find("box-[1]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("size 80x24"), std::string::npos) << screen;

  ASSERT_TRUE(tmux.SendKeys({"Down", "Down"}));
  ASSERT_TRUE(tmux.WaitForText("row 3 of 30", std::chrono::seconds(20), &screen)) << screen;
  ASSERT_TRUE(tmux.SendKeys({"Up"}));
  ASSERT_TRUE(tmux.WaitForText("row 2 of 30", std::chrono::seconds(20), &screen)) << screen;
  ASSERT_TRUE(tmux.SendKeys({"Enter"}));
  ASSERT_TRUE(tmux.WaitForText("Open row 2?", std::chrono::seconds(20), &screen)) << screen;
  ASSERT_TRUE(tmux.SendKeys({"Escape"}));
  ASSERT_TRUE(tmux.WaitForTextGone("Open row 2?", std::chrono::seconds(20))) << *tmux.Capture();

  // Quit with q. (Ctrl-C is not sent here: wine leaves the Unix terminal's
  // signal keys on, so it would reach the shell around wine as SIGINT; the
  // console key decoding of Ctrl-C is covered by the toolkit's Windows tests.)
  ASSERT_TRUE(tmux.SendKeys({"q"}));
  ASSERT_TRUE(tmux.WaitForText("stty-done", std::chrono::seconds(30), &screen)) << screen;
  EXPECT_NE(screen.find("demo-exit=0"), std::string::npos) << screen;
  std::string after = *tmux.Capture();
  EXPECT_NE(after.find("\nicanon\n"), std::string::npos) << after;
  EXPECT_NE(after.find("\necho\n"), std::string::npos) << after;
  EXPECT_NE(after.find("\nisig\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("box-[1]"), std::string::npos) << "screen not cleared: " << after;
}

}  // namespace
}  // namespace skerrymoor::testing
