// The application: owns the terminal, runs the event loop, routes keys
// (global input capture first, then the focused widget), redraws by diff, and
// runs functions from other threads on the loop (QueueUpdate).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/error.h"
#include "tui/box.h"
#include "tui/buffer.h"
#include "tui/renderer.h"
#include "tui/terminal.h"

namespace skerrymoor::tui {

class Application {
 public:
  // Without a terminal the console's own is used (NewConsoleTerminal).
  explicit Application(std::unique_ptr<Terminal> terminal = nullptr);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The widget tree. With `fullscreen` the root fills the screen. Also gives
  // the root the focus. Before Run or on the loop thread.
  Application& SetRoot(PrimitivePtr root, bool fullscreen);
  // Loop thread (or before Run).
  Application& SetFocus(const PrimitivePtr& p);
  PrimitivePtr GetFocus() const { return focused_; }
  // Sees every key first; returns the key to pass on or nullopt to consume it.
  Application& SetInputCapture(InputCapture capture) {
    capture_ = std::move(capture);
    return *this;
  }
  // Called after every frame is drawn into the buffer (before it is written).
  Application& SetAfterDrawFunc(std::function<void(Buffer&)> f) {
    afterDraw_ = std::move(f);
    return *this;
  }

  // Runs the event loop on the calling thread (which becomes the loop thread)
  // until Stop. Errors when the terminal cannot be set up. The terminal is
  // restored on every way out.
  common::Status Run();
  // Ends the loop. Any thread.
  void Stop();

  // Runs `f` on the loop and returns once it has run (true), or false when
  // the loop ended before running it. On the loop thread `f` runs at once, so
  // a handler may call it without deadlocking. Any thread; calls made before
  // Run wait for the loop to start.
  bool QueueUpdate(std::function<void()> f);
  // Like QueueUpdate, and returns after the screen has been redrawn.
  bool QueueUpdateDraw(std::function<void()> f);
  // Redraws: at once on the loop thread (and before Run, for tests that drive
  // the application with HandleEvent), soon from any other thread.
  void Draw();
  // Redraws every cell (the terminal may have been disturbed). Any thread.
  void Sync();
  // Restores the terminal, runs `f` (e.g. a console program), then takes the
  // screen back and redraws. While `f` runs, Ctrl-C belongs to the console
  // program: it does not end this one. On the loop thread runs at once; from
  // other threads it is queued and waited for.
  common::Status Suspend(const std::function<void()>& f);

  bool IsLoopThread() const;
  Terminal& GetTerminal() { return *terminal_; }
  // Bytes written for the last frame (for benchmarks and tests). Loop thread.
  size_t LastFrameBytes() const { return lastFrameBytes_; }
  // The last drawn frame. Loop thread.
  const Buffer& GetBuffer() const { return buffer_; }

  // Handles one event as the loop would (then redraws). Loop thread; lets
  // tests drive the application without a running loop, in which case the
  // calling thread counts as the loop thread from then on.
  void HandleEvent(const Event& event);

 private:
  struct Pending {
    std::function<void()> fn;
    bool draw;
    std::promise<bool> done;
  };
  void DrawNow();
  void RunPending();
  bool Post(std::function<void()> f, bool draw);

  std::unique_ptr<Terminal> terminal_;
  PrimitivePtr root_;
  bool fullscreen_ = true;
  PrimitivePtr focused_;
  InputCapture capture_;
  std::function<void(Buffer&)> afterDraw_;
  Buffer buffer_;
  Renderer renderer_;
  std::string frame_;
  size_t lastFrameBytes_ = 0;

  enum class State { kNotStarted, kRunning, kStopped };
  mutable std::mutex mu_;
  State state_ = State::kNotStarted;
  std::deque<std::shared_ptr<Pending>> queue_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> drawRequested_{false};
  std::atomic<bool> syncRequested_{false};
  std::atomic<std::thread::id> loopThread_{};
};

}  // namespace skerrymoor::tui
