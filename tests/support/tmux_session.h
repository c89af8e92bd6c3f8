// Drives a program in a detached tmux session for end-to-end tests: keys in,
// screen text out. Each session runs its own tmux server on a private socket,
// so tests never touch the user's tmux and can run side by side.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "platform/files.h"

namespace skerrymoor::testing {

struct TmuxOptions {
  // The program and its arguments, run without a shell's word splitting (a
  // small sh waits for it to write down its exit status).
  std::vector<std::string> argv;
  // Variables set (value) or removed (nullopt) for the program only.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // The program's working directory; empty keeps the test's own.
  std::string workingDir;
  int cols = 120;
  int rows = 40;
};

// One session with one window and one pane. The pane stays after the program
// ends (remain-on-exit), so the last screen can still be captured. Not
// thread-safe: one test thread drives a session.
class TmuxSession {
 public:
  static common::Result<std::unique_ptr<TmuxSession>> Start(const TmuxOptions& options);
  ~TmuxSession();  // kills the private tmux server
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Key names as tmux spells them: "Down", "Enter", "Escape", "C-c", "F5", "q".
  common::Status SendKeys(const std::vector<std::string>& keys);
  // Types the text literally (no key-name lookup).
  common::Status SendText(std::string_view text);
  common::Status Resize(int cols, int rows);
  // The visible screen, one line per row, trailing blanks trimmed by tmux.
  // With escapes the SGR sequences are kept (capture-pane -e).
  common::Result<std::string> Capture(bool withEscapes = false);
  // Polls the screen until `text` appears; returns the last capture either way
  // in `lastScreen` when given. False on timeout.
  bool WaitForText(std::string_view text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10),
                   std::string* lastScreen = nullptr);
  // Polls until `text` is no longer on the screen.
  bool WaitForTextGone(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // A tmux format evaluated for the pane, e.g. "#{alternate_on}", "#{pane_dead_status}".
  common::Result<std::string> Display(std::string_view format);
  // True while the program in the pane is running.
  bool IsAlive();
  // Waits until the program has ended; its exit status (128+N for signal N),
  // or nullopt on timeout. The status comes from the file the waiting sh
  // writes: tmux itself loses it now and then when its server is busy.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Ends the server now (also done by the destructor).
  void Kill();

  const std::string& Socket() const { return socket_; }

 private:
  explicit TmuxSession(std::string socket, std::string configPath)
      : socket_(std::move(socket)), configPath_(std::move(configPath)) {}
  common::Result<std::string> Tmux(std::vector<std::string> args);
  std::optional<int> RecordedStatus() const;

  std::string socket_;
  std::string configPath_;
  std::unique_ptr<platform::TempFile> config_;    // removed with the session
  std::unique_ptr<platform::TempDir> statusDir_;  // holds the exit status file
  bool killed_ = false;
};

}  // namespace skerrymoor::testing
