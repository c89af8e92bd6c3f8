// The application: owns the terminal, runs the event loop, routes keys
// (global input capture first, then the focused widget), redraws by diff, and
// runs functions from other threads on the loop (QueueUpdate, Post).
//
// Faults. The loop catches nothing. An exception thrown by a queued update
// (QueueUpdate, QueueUpdateDraw, Post), by the input capture, by a widget's
// key handler or by a Draw ends the loop in this order: the terminal is
// restored, every waiting poster is released (its update dropped: it returns
// false, it is never handed the exception), and the exception leaves Run as
// it was thrown, for the caller's own fault handler. Updates posted after
// that are dropped as after Stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "common/error.h"
#include "tui/box.h"
#include "tui/buffer.h"
#include "tui/renderer.h"
#include "tui/terminal.h"

namespace skerrymoor::tui {

class Application;

// The application as seen by tasks that may outlive it (a detached worker
// thread): posts reach it while it exists and are dropped (false) once it is
// destroyed. Any thread. Get one from Application::Link.
class AppLink {
 public:
  bool QueueUpdate(std::function<void()> f);
  bool QueueUpdateDraw(std::function<void()> f);
  void Post(std::function<void()> f, bool draw = true);

 private:
  friend class Application;
  // Shared by posters (several may wait at once), exclusive for the detach.
  std::shared_mutex mu_;
  Application* app_ = nullptr;
};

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
  // Gives `p` the focus; keys go to it. Containers pass the focus on to a
  // child (see Primitive::Focus); a part kept by its owner (a field or button
  // of a form) makes the owner the focused primitive, on that part, so that
  // GetFocus returns the form. Loop thread (or before Run).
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
  // restored on every way out; a fault in a handler or an update is rethrown
  // (see the top of this file).
  common::Status Run();
  // Ends the loop; updates not run yet are dropped (their posters get
  // false). Any thread.
  void Stop();

  // Runs `f` on the loop and returns once it has run (true), or false when
  // the loop ended before running it (stopped, or ended by a fault). On the
  // loop thread `f` runs at once, so a handler may call it without
  // deadlocking. Any thread; calls made before Run wait for the loop to
  // start. While the screen is suspended (Suspend) the call waits and is
  // served when the screen comes back.
  bool QueueUpdate(std::function<void()> f);
  // Like QueueUpdate, and returns after the screen has been redrawn.
  bool QueueUpdateDraw(std::function<void()> f);
  // Queues `f` to run on the loop and returns at once (fire and forget); with
  // `draw` the screen is redrawn after it. Updates run in the order posted,
  // together with the waiting ones. On the running loop's own thread `f` is
  // queued too and runs on a later turn, after the current event; driven by
  // HandleEvent without Run, it runs at once. Once the loop has ended (or
  // when it ends first) `f` is dropped without running. Any thread.
  void Post(std::function<void()> f, bool draw = true);
  // A link for tasks that may outlive this application (see AppLink).
  std::shared_ptr<AppLink> Link() const { return link_; }
  // Redraws: at once on the loop thread (and before Run, for tests that drive
  // the application with HandleEvent), soon from any other thread.
  void Draw();
  // Redraws every cell (the terminal may have been disturbed). Any thread.
  void Sync();
  // Restores the terminal, runs `f` (e.g. a console program), then takes the
  // screen back and redraws. While `f` runs, Ctrl-C belongs to the console
  // program: it does not end this one. On the loop thread runs at once; from
  // other threads it is queued and waited for. Updates posted meanwhile wait
  // and run once the screen is back; after a Stop meanwhile the screen is not
  // taken back. A fault in `f` leaves Run like any other (the terminal stays
  // restored).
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
  // A queued update. A waiting poster holds the future of `done`; whoever
  // destroys the update without having answered answers false, so a poster
  // is never left blocked nor handed a broken promise.
  struct Pending {
    std::function<void()> fn;
    bool draw = false;
    std::optional<std::promise<bool>> done;  // none: fire and forget
    void Answer(bool ran) {
      if (done) {
        done->set_value(ran);
        done.reset();
      }
    }
    ~Pending() { Answer(false); }
  };
  using PendingPtr = std::unique_ptr<Pending>;
  void DrawNow();
  void RunPending();
  bool PostAndWait(std::function<void()> f, bool draw);
  // Ends the queue: later posts are dropped; returns what was still queued.
  std::deque<PendingPtr> CloseQueue();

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
  std::deque<PendingPtr> queue_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> drawRequested_{false};
  std::atomic<bool> syncRequested_{false};
  std::atomic<std::thread::id> loopThread_{};
  std::shared_ptr<AppLink> link_ = std::make_shared<AppLink>();
};

}  // namespace skerrymoor::tui
