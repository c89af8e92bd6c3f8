/*
 * Checks TmuxSession end to end against a real tmux: a shell command that sees the given
 * environment and directory, takes typed text and keys, exits with a known status and leaves its
 * last screen capturable; resizing the pane; and a Start with no argv failing.
 */
#include "support/tmux_session.h"

#include <gtest/gtest.h>

namespace skerrymoor::testing {
namespace {

TEST(TmuxSessionTest, RunsCommandWithEnvAndDirAndTakesKeys) {
  TmuxOptions options;
  // The script prints its environment, waits for one line, echoes it and exits 3, so a single run
  // covers env, directory, input and exit status.
  options.argv = {"sh", "-c",
                  "echo \"dir=$(pwd) v=$SKM_V u=${HOME:-unset}\"; read x; echo \"got $x\"; exit 3"};
  // HOME is removed for the program, so ${HOME:-unset} expands to unset in the awaited line.
  options.env = {{"SKM_V", "hello"}, {"HOME", std::nullopt}};
  options.workingDir = "/tmp";
  options.cols = 60;
  options.rows = 10;
  auto session = TmuxSession::Start(options);
  ASSERT_TRUE(session) << session.error().Message();
  std::string screen;
  ASSERT_TRUE(
      (*session)->WaitForText("dir=/tmp v=hello u=unset", std::chrono::seconds(10), &screen))
      << screen;
  EXPECT_TRUE((*session)->IsAlive());
  // The space and semicolon must arrive as typed text, not as key names.
  ASSERT_TRUE((*session)->SendText("a b;c"));
  ASSERT_TRUE((*session)->SendKeys({"Enter"}));
  EXPECT_TRUE((*session)->WaitForText("got a b;c", std::chrono::seconds(10), &screen)) << screen;
  EXPECT_EQ((*session)->WaitForExit(), 3);
  EXPECT_FALSE((*session)->IsAlive());
  // The last screen stays readable after the program ended.
  auto after = (*session)->Capture();
  ASSERT_TRUE(after);
  EXPECT_NE(after->find("got a b;c"), std::string::npos);
}

TEST(TmuxSessionTest, ResizeChangesPaneSize) {
  auto session = TmuxSession::Start({.argv = {"sleep", "30"}, .cols = 80, .rows = 24});
  ASSERT_TRUE(session) << session.error().Message();
  EXPECT_EQ(*(*session)->Display("#{pane_width}x#{pane_height}"), "80x24");
  ASSERT_TRUE((*session)->Resize(100, 30));
  EXPECT_EQ(*(*session)->Display("#{pane_width}x#{pane_height}"), "100x30");
}

TEST(TmuxSessionTest, StartFailsWithoutCommand) { EXPECT_FALSE(TmuxSession::Start({})); }

}  // namespace
}  // namespace skerrymoor::testing
