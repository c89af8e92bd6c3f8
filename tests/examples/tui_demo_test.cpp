// The toolkit's example driven in a real terminal (tmux): keys, a modal, a
// resize, and the terminal handed back in normal mode after quitting.
#include <gtest/gtest.h>

#include "examples/demo_session.h"

namespace skerrymoor::testing {
namespace {

TEST(TuiDemoTest, KeysModalResizeAndCleanExit) {
  auto started = StartDemoSession("\"$0\" 500", {TUI_DEMO_PATH});
  ASSERT_TRUE(started) << started.error().Message();
  TmuxSession& tmux = **started;
  std::string screen;
  ASSERT_TRUE(tmux.WaitForText("row 1 of 500", std::chrono::seconds(10), &screen)) << screen;
  EXPECT_EQ(*tmux.Display("#{alternate_on}"), "1");
  EXPECT_NE(screen.find("box-[1]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("✓ running"), std::string::npos) << screen;

  // Keys move the table selection.
  ASSERT_TRUE(tmux.SendKeys({"Down", "Down", "Down"}));
  ASSERT_TRUE(tmux.WaitForText("row 4 of 500", std::chrono::seconds(10), &screen)) << screen;
  ASSERT_TRUE(tmux.SendKeys({"End"}));
  ASSERT_TRUE(tmux.WaitForText("row 500 of 500", std::chrono::seconds(10), &screen)) << screen;
  EXPECT_NE(screen.find("box-[500]"), std::string::npos) << screen;
  ASSERT_TRUE(tmux.SendKeys({"Home", "Down"}));
  ASSERT_TRUE(tmux.WaitForText("row 1 of 500", std::chrono::seconds(10), &screen)) << screen;

  // A modal opens on Enter and closes with Esc; then opens and is confirmed.
  ASSERT_TRUE(tmux.SendKeys({"Enter"}));
  ASSERT_TRUE(tmux.WaitForText("Open row 1?", std::chrono::seconds(10), &screen)) << screen;
  ASSERT_TRUE(tmux.SendKeys({"Escape"}));
  ASSERT_TRUE(tmux.WaitForTextGone("Open row 1?")) << *tmux.Capture();
  ASSERT_TRUE(tmux.SendKeys({"Enter"}));
  ASSERT_TRUE(tmux.WaitForText("Open row 1?"));
  ASSERT_TRUE(tmux.SendKeys({"Enter"}));
  ASSERT_TRUE(tmux.WaitForText("opened row 1", std::chrono::seconds(10), &screen)) << screen;

  // A resize redraws at the new size.
  ASSERT_TRUE(tmux.Resize(100, 30));
  ASSERT_TRUE(tmux.WaitForText("size 100x30", std::chrono::seconds(10), &screen)) << screen;
  // The clock is updated from a background thread through queued updates.
  ASSERT_TRUE(tmux.WaitForText("tick 2", std::chrono::seconds(10), &screen)) << screen;

  // Suspend: a console program runs on the normal screen in cooked mode;
  // Ctrl-C ends that program, not the demo, which asks for Enter and then
  // comes back.
  ASSERT_TRUE(tmux.SendKeys({"s"}));
  ASSERT_TRUE(tmux.WaitForText("suspended-shell", std::chrono::seconds(10), &screen)) << screen;
  ASSERT_TRUE(tmux.WaitForText("Ctrl-C ends this shell", std::chrono::seconds(10), &screen))
      << screen;
  EXPECT_NE(screen.find("cooked"), std::string::npos) << screen;
  EXPECT_EQ(*tmux.Display("#{alternate_on}"), "0");
  ASSERT_TRUE(tmux.SendKeys({"C-c"}));
  ASSERT_TRUE(tmux.WaitForText("[Press Enter to return]", std::chrono::seconds(10), &screen))
      << screen;
  EXPECT_EQ(screen.find("demo-exit="), std::string::npos) << screen;
  ASSERT_TRUE(tmux.SendKeys({"Enter"}));
  ASSERT_TRUE(tmux.WaitForText("opened row 1", std::chrono::seconds(10), &screen)) << screen;
  EXPECT_EQ(*tmux.Display("#{alternate_on}"), "1");

  // Quit: the terminal is back in normal mode.
  ASSERT_TRUE(tmux.SendKeys({"q"}));
  ASSERT_TRUE(tmux.WaitForText("stty-done", std::chrono::seconds(10), &screen)) << screen;
  ExpectDemoEndedInNormalMode(screen, 0);
  EXPECT_EQ(*tmux.Display("#{alternate_on}"), "0");
  EXPECT_EQ(*tmux.Display("#{cursor_flag}"), "1");
}

TEST(TuiDemoTest, FatalSignalStillRestoresTheTerminal) {
  auto started =
      StartDemoSession("\"$0\" & pid=$!; sleep 1; kill -TERM $pid; wait $pid", {TUI_DEMO_PATH});
  ASSERT_TRUE(started) << started.error().Message();
  TmuxSession& tmux = **started;
  std::string screen;
  ASSERT_TRUE(tmux.WaitForText("stty-done", std::chrono::seconds(15), &screen)) << screen;
  ExpectDemoEndedInNormalMode(screen, 143);
  EXPECT_EQ(*tmux.Display("#{alternate_on}"), "0");
}

}  // namespace
}  // namespace skerrymoor::testing
