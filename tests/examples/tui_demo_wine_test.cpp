// The Windows build of the toolkit's example, run under wine in tmux: keys
// reach it through the console's input records, and quitting hands the
// terminal back in normal mode. Runs when SKERRYMOOR_WINE_TUI_DEMO names the
// cross-built tui_demo.exe (scripts/test.sh sets it after the Windows build).
#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/tmux_session.h"

namespace skerrymoor::testing {
namespace {

TEST(TuiDemoUnderWineTest, KeysModalAndCtrlCQuitRestoreTheConsole) {
  auto exe = platform::GetEnv("SKERRYMOOR_WINE_TUI_DEMO");
  if (!exe || exe->empty()) {
    GTEST_SKIP() << "SKERRYMOOR_WINE_TUI_DEMO is not set";
  }
  TmuxOptions options;
  // Ctrl-C in tmux also sends SIGINT to the wrapper shell (wine leaves the
  // tty's signal keys on and turns the signal into a console Ctrl-C event):
  // the trap keeps the shell alive and is reset to the default for wine.
  options.argv = {"sh", "-c",
                  "trap : INT; \"$0\" \"$1\" 30; echo \"demo-exit=$?\"; "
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
  // wine's console reaches the tty in pieces: wait for the rest of the line.
  EXPECT_TRUE(tmux.WaitForText("size 80x24", std::chrono::seconds(20), &screen)) << screen;

  ASSERT_TRUE(tmux.SendKeys({"Down", "Down"}));
  ASSERT_TRUE(tmux.WaitForText("row 3 of 30", std::chrono::seconds(20), &screen)) << screen;
  // G/g rather than End/Home: wine 8's console drops the ESC [4~ and ESC [1~
  // that tmux sends for them (records with no key code). Home selects the
  // header row, hence the Down.
  ASSERT_TRUE(tmux.SendKeys({"G"}));
  ASSERT_TRUE(tmux.WaitForText("row 30 of 30", std::chrono::seconds(20), &screen)) << screen;
  ASSERT_TRUE(tmux.SendKeys({"g"}));
  ASSERT_TRUE(tmux.WaitForText("row 0 of 30", std::chrono::seconds(20), &screen)) << screen;
  ASSERT_TRUE(tmux.SendKeys({"Down"}));
  ASSERT_TRUE(tmux.WaitForText("row 1 of 30", std::chrono::seconds(20), &screen)) << screen;
  ASSERT_TRUE(tmux.SendKeys({"PageDown"}));
  ASSERT_TRUE(tmux.WaitForTextGone("row 1 of 30", std::chrono::seconds(20))) << *tmux.Capture();
  ASSERT_TRUE(tmux.SendKeys({"PageUp"}));
  ASSERT_TRUE(tmux.WaitForText("row 1 of 30", std::chrono::seconds(20), &screen)) << screen;
  ASSERT_TRUE(tmux.SendKeys({"Enter"}));
  ASSERT_TRUE(tmux.WaitForText("Open row 1?", std::chrono::seconds(20), &screen)) << screen;
  ASSERT_TRUE(tmux.SendKeys({"Escape"}));
  ASSERT_TRUE(tmux.WaitForTextGone("Open row 1?", std::chrono::seconds(20))) << *tmux.Capture();

  // Ctrl-C is a key for the application (it quits), not a signal.
  ASSERT_TRUE(tmux.SendKeys({"C-c"}));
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
