// The Windows build of the toolkit's example, run under wine in tmux: keys
// reach it through the console's input records, a resize of the console
// redraws it at the new size, and quitting hands the terminal back in normal
// mode. Runs when SKERRYMOOR_WINE_TUI_DEMO names the cross-built tui_demo.exe
// and SKERRYMOOR_WINE_CONSOLE_RESIZE the cross-built console_resize.exe
// (scripts/test.sh sets both after the Windows build).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/strings.h"
#include "examples/demo_session.h"
#include "platform/env.h"
#include "platform/process.h"
#include "tui/text.h"

namespace skerrymoor::testing {
namespace {

TEST(TuiDemoUnderWineTest, KeysModalResizeSuspendAndCtrlCQuit) {
  auto exe = platform::GetEnv("SKERRYMOOR_WINE_TUI_DEMO");
  auto resizer = platform::GetEnv("SKERRYMOOR_WINE_CONSOLE_RESIZE");
  if (!exe || exe->empty() || !resizer || resizer->empty()) {
    GTEST_SKIP() << "SKERRYMOOR_WINE_TUI_DEMO or SKERRYMOOR_WINE_CONSOLE_RESIZE is not set";
  }
  // Ctrl-C in tmux also sends SIGINT to the wrapper shell: wine leaves the
  // tty's signal keys on and turns the signal into a console Ctrl-C event.
  auto started = StartDemoSession("\"$0\" \"$1\" 30", {WINE_RUN_PATH, *exe});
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

  // Resize. wine's console in a Unix terminal never looks at the terminal's
  // size again after it started, so the window of tmux and the console are
  // resized apart: the console through its own interface, which is what a
  // resize of the console window does on Windows (a buffer-size event and a
  // new window size).
  ASSERT_TRUE(tmux.Resize(100, 30));
  platform::ProcessOptions resize;
  resize.argv = {WINE_RUN_PATH, *resizer, "tui_demo.exe", "100", "30"};
  resize.timeout = std::chrono::seconds(60);
  auto resized = platform::RunProcess(resize);
  ASSERT_TRUE(resized) << resized.error().Message();
  ASSERT_EQ(resized->exitCode, 0) << resized->err;
  ASSERT_TRUE(tmux.WaitForText("size 100x30", std::chrono::seconds(20), &screen)) << screen;
  // The table's frame reaches the new right edge and the new bottom: its
  // outer lower border is the third line from the bottom and ends in column
  // 100.
  {
    std::string frame = *tmux.Capture();
    std::vector<std::string> lines = common::Split(frame, "\n");
    ASSERT_GE(lines.size(), 30u) << frame;
    const std::string& border = lines[27];
    size_t corner = border.rfind("╝");
    ASSERT_NE(corner, std::string::npos) << frame;
    EXPECT_EQ(tui::StringWidth(std::string_view(border).substr(0, corner)), 99) << frame;
    EXPECT_NE(lines[29].find("size 100x30"), std::string::npos) << frame;
  }
  // And back to the size it started at: a smaller console works as well.
  resize.argv = {WINE_RUN_PATH, *resizer, "tui_demo.exe", "80", "24"};
  ASSERT_TRUE(tmux.Resize(80, 24));
  resized = platform::RunProcess(resize);
  ASSERT_TRUE(resized) << resized.error().Message();
  ASSERT_EQ(resized->exitCode, 0) << resized->err;
  ASSERT_TRUE(tmux.WaitForText("size 80x24", std::chrono::seconds(20), &screen)) << screen;

  // Suspended, the screen is the console program's and Ctrl-C is meant for
  // it, not for the demo (no `sh` under wine: only the demo's own prompt for
  // Enter shows). The pause lets the interrupt, which wine delivers from a
  // thread of its own, arrive before Enter ends the suspension.
  ASSERT_TRUE(tmux.SendKeys({"s"}));
  ASSERT_TRUE(tmux.WaitForText("[Press Enter to return]", std::chrono::seconds(20), &screen))
      << screen;
  ASSERT_TRUE(tmux.SendKeys({"C-c"}));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(tmux.SendKeys({"Enter"}));
  ASSERT_TRUE(tmux.WaitForText("| size 80x24", std::chrono::seconds(20), &screen)) << screen;
  ASSERT_TRUE(tmux.SendKeys({"Down"}));
  ASSERT_TRUE(tmux.WaitForText("row 2 of 30", std::chrono::seconds(20), &screen)) << screen;

  // Ctrl-C is a key for the application (it quits), not a signal.
  ASSERT_TRUE(tmux.SendKeys({"C-c"}));
  ASSERT_TRUE(tmux.WaitForText("stty-done", std::chrono::seconds(30), &screen)) << screen;
  ExpectDemoEndedInNormalMode(screen, 0);
  EXPECT_EQ(screen.find("box-[1]"), std::string::npos) << "screen not cleared: " << screen;
}

}  // namespace
}  // namespace skerrymoor::testing
