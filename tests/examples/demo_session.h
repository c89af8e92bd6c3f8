// Runs the toolkit's example in an 80x24 tmux session through a wrapper
// shell that, once the demo has ended, prints "demo-exit=N" and the tty's
// mode flags followed by "stty-done", so a test can see that raw mode was
// undone.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/tmux_session.h"

namespace skerrymoor::testing {

// `start` is the shell text that runs the demo ("$0" is args[0], "$1" the
// next one...); it ends before the report. The wrapper shell catches SIGINT
// (reset to the default for the demo and its children), so a Ctrl-C typed
// into a program the demo runs cannot end the wrapper.
inline common::Result<std::unique_ptr<TmuxSession>> StartDemoSession(
    const std::string& start, const std::vector<std::string>& args) {
  TmuxOptions options;
  options.argv = {
      "sh", "-c",
      "trap : INT; " + start +
          "; echo \"demo-exit=$?\"; "
          "stty -a | tr ';' '\\n' | tr -s ' ' '\\n' | grep -E '^-?(icanon|echo|isig)$'; "
          "echo stty-done; exec sleep 60"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cols = 80;
  options.rows = 24;
  return TmuxSession::Start(options);
}

// After "stty-done": the demo's exit status and a tty back in normal mode
// (line editing, echo and signal keys on).
inline void ExpectDemoEndedInNormalMode(const std::string& screen, int exitStatus) {
  EXPECT_NE(screen.find("demo-exit=" + std::to_string(exitStatus) + "\n"), std::string::npos)
      << screen;
  for (const char* flag : {"icanon", "echo", "isig"}) {
    EXPECT_NE(screen.find(std::string("\n") + flag + "\n"), std::string::npos) << flag << screen;
    EXPECT_EQ(screen.find(std::string("\n-") + flag + "\n"), std::string::npos) << flag << screen;
  }
}

}  // namespace skerrymoor::testing
