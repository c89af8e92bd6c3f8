#include "tui/application.h"

#include <exception>

#include "platform/interrupt.h"

namespace skerrymoor::tui {

bool AppLink::QueueUpdate(std::function<void()> f) {
  std::shared_lock lock(mu_);
  return app_ != nullptr && app_->QueueUpdate(std::move(f));
}

bool AppLink::QueueUpdateDraw(std::function<void()> f) {
  std::shared_lock lock(mu_);
  return app_ != nullptr && app_->QueueUpdateDraw(std::move(f));
}

void AppLink::Post(std::function<void()> f, bool draw) {
  std::shared_lock lock(mu_);
  if (app_ != nullptr) {
    app_->Post(std::move(f), draw);
  }
}

Application::Application(std::unique_ptr<Terminal> terminal)
    : terminal_(terminal ? std::move(terminal) : NewConsoleTerminal()) {
  link_->app_ = this;
}

Application::~Application() {
  Stop();
  // Never run: release whoever waits for it to start.
  std::deque<PendingPtr> dropped = CloseQueue();
  dropped.clear();
  {
    // Posters through the link were all released above; wait for them to
    // leave, and turn later ones away.
    std::unique_lock lock(link_->mu_);
    link_->app_ = nullptr;
  }
  terminal_->Fini();
}

Application& Application::SetRoot(PrimitivePtr root, bool fullscreen) {
  root_ = std::move(root);
  fullscreen_ = fullscreen;
  SetFocus(root_);
  return *this;
}

Application& Application::SetFocus(const PrimitivePtr& p) {
  // A part whose owner keeps its focus (a form's field): the owner takes the
  // focus, on that part.
  PrimitivePtr target = p;
  while (target) {
    PrimitivePtr owner = target->GetFocusOwner();
    if (!owner) {
      break;
    }
    owner->FocusOnPart(*target);
    target = std::move(owner);
  }
  if (focused_ && focused_ != target) {
    focused_->Blur();
  }
  focused_ = target;
  if (target) {
    target->Focus([this](const PrimitivePtr& child) { SetFocus(child); });
  }
  return *this;
}

bool Application::IsLoopThread() const { return loopThread_.load() == std::this_thread::get_id(); }

void Application::Stop() {
  stopRequested_.store(true);
  terminal_->Interrupt();
}

void Application::Draw() {
  bool started;
  {
    std::lock_guard lock(mu_);
    started = state_ != State::kNotStarted;
  }
  if (IsLoopThread() || !started) {
    DrawNow();
    return;
  }
  drawRequested_.store(true);
  terminal_->Interrupt();
}

void Application::Sync() {
  syncRequested_.store(true);
  Draw();
}

bool Application::QueueUpdate(std::function<void()> f) { return PostAndWait(std::move(f), false); }

bool Application::QueueUpdateDraw(std::function<void()> f) {
  return PostAndWait(std::move(f), true);
}

bool Application::PostAndWait(std::function<void()> f, bool draw) {
  if (IsLoopThread()) {
    // On the loop itself: waiting for the loop would wait forever.
    if (f) {
      f();
    }
    if (draw) {
      DrawNow();
    }
    return true;
  }
  auto pending = std::make_unique<Pending>();
  pending->fn = std::move(f);
  pending->draw = draw;
  pending->done.emplace();
  std::future<bool> result = pending->done->get_future();
  {
    std::unique_lock lock(mu_);
    if (state_ == State::kStopped) {
      lock.unlock();
      pending->Answer(false);  // and the function is destroyed here, unlocked
      return false;
    }
    queue_.push_back(std::move(pending));
  }
  terminal_->Interrupt();
  return result.get();
}

void Application::Post(std::function<void()> f, bool draw) {
  bool driven;
  {
    std::lock_guard lock(mu_);
    driven = state_ == State::kNotStarted;
  }
  if (driven && IsLoopThread()) {
    // Driven by HandleEvent: no loop will come to run it.
    if (f) {
      f();
    }
    if (draw) {
      DrawNow();
    }
    return;
  }
  auto pending = std::make_unique<Pending>();
  pending->fn = std::move(f);
  pending->draw = draw;
  {
    std::unique_lock lock(mu_);
    if (state_ == State::kStopped) {
      lock.unlock();
      return;  // dropped: `pending` dies here, outside the lock
    }
    queue_.push_back(std::move(pending));
  }
  terminal_->Interrupt();
}

std::deque<Application::PendingPtr> Application::CloseQueue() {
  std::deque<PendingPtr> rest;
  std::lock_guard lock(mu_);
  state_ = State::kStopped;
  rest.swap(queue_);
  return rest;
}

void Application::RunPending() {
  // Only what was queued when we started: input that arrives meanwhile is
  // handled before later updates, so updates and keys keep their order.
  std::deque<PendingPtr> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(queue_);
  }
  // What is left of the batch goes back to the front of the queue, which
  // Run's way out releases once it has restored the terminal.
  auto requeueRest = [&] {
    std::lock_guard lock(mu_);
    while (!batch.empty()) {
      queue_.push_front(std::move(batch.back()));
      batch.pop_back();
    }
  };
  while (!batch.empty()) {
    if (stopRequested_.load()) {
      requeueRest();  // Stop drops the updates not run yet
      return;
    }
    Pending& p = *batch.front();
    try {
      if (p.fn) {
        p.fn();
      }
      if (p.draw) {
        if (p.done) {
          DrawNow();  // the poster returns after the redraw
        } else {
          drawRequested_.store(true);  // one redraw for the whole batch
        }
      }
    } catch (...) {
      // Not ours to handle: the fault leaves Run, and this update and the
      // ones behind it are dropped.
      requeueRest();
      throw;
    }
    p.Answer(true);
    batch.pop_front();
  }
}

void Application::DrawNow() {
  drawRequested_.store(false);
  Size size = terminal_->GetSize();
  if (buffer_.Width() != size.cols || buffer_.Height() != size.rows) {
    buffer_.Resize(size.cols, size.rows);
    renderer_.Invalidate();
  } else {
    buffer_.Clear();
  }
  if (syncRequested_.exchange(false)) {
    renderer_.Invalidate();
  }
  if (root_) {
    if (fullscreen_) {
      root_->SetRect(0, 0, size.cols, size.rows);
    }
    root_->Draw(buffer_);
  }
  if (afterDraw_) {
    afterDraw_(buffer_);
  }
  frame_.clear();
  renderer_.Render(buffer_, frame_);
  lastFrameBytes_ = frame_.size();
  if (!frame_.empty()) {
    (void)terminal_->Write(frame_);
  }
}

void Application::HandleEvent(const Event& event) {
  {
    // Driven without Run (tests): the caller is the loop, so updates queued
    // from its handlers run at once instead of waiting for a loop that never comes.
    std::lock_guard lock(mu_);
    if (state_ == State::kNotStarted) {
      loopThread_.store(std::this_thread::get_id());
    }
  }
  if (event.type == Event::Type::kResize) {
    renderer_.Invalidate();
    DrawNow();
    return;
  }
  std::optional<KeyEvent> key = event.key;
  if (capture_) {
    key = capture_(*key);
  }
  if (key) {
    if (key->key == Key::kCtrlC) {
      // Not taken by the capture: Ctrl-C ends the application.
      Stop();
      return;
    }
    if (root_) {
      // Keep the tree alive while a handler replaces the root.
      PrimitivePtr root = root_;
      root->HandleKey(*key, [this](const PrimitivePtr& p) { SetFocus(p); });
    }
  }
  DrawNow();
}

common::Status Application::Run() {
  {
    std::lock_guard lock(mu_);
    if (state_ == State::kRunning) {
      return common::Fail("the application is already running");
    }
    state_ = State::kRunning;
  }
  if (auto s = terminal_->Init(); !s) {
    std::deque<PendingPtr> dropped = CloseQueue();
    return s;
  }
  loopThread_.store(std::this_thread::get_id());
  // Whatever way we leave (Stop, or a fault in a handler or an update, which
  // goes on to our caller): first hand the terminal back, then release
  // everyone waiting on an update, dropping the updates.
  struct Cleanup {
    Application* app;
    ~Cleanup() {
      app->terminal_->Fini();
      std::deque<PendingPtr> dropped = app->CloseQueue();
      app->loopThread_.store(std::thread::id{});
      dropped.clear();
    }
  } cleanup{this};

  renderer_.Invalidate();
  DrawNow();
  while (!stopRequested_.load()) {
    std::vector<Event> events = terminal_->Poll(std::chrono::milliseconds(500));
    for (const Event& e : events) {
      HandleEvent(e);
      if (stopRequested_.load()) {
        break;
      }
    }
    if (stopRequested_.load()) {
      break;
    }
    RunPending();
    if (drawRequested_.load() || syncRequested_.load()) {
      DrawNow();
    }
  }
  return common::Ok();
}

common::Status Application::Suspend(const std::function<void()>& f) {
  if (!IsLoopThread()) {
    common::Status result = common::Ok();
    bool ran = PostAndWait([&] { result = Suspend(f); }, false);
    if (!ran) {
      return common::Fail("the application is not running");
    }
    return result;
  }
  terminal_->Fini();
  if (f) {
    // The terminal is in normal mode, so Ctrl-C is a signal (a console event
    // on Windows) for every program on it: it is meant for the one in front.
    platform::InterruptCapture interrupts;
    f();
  }
  if (stopRequested_.load()) {
    return common::Ok();  // stopped meanwhile: the screen is not taken back
  }
  auto s = terminal_->Init();
  renderer_.Invalidate();
  if (s) {
    DrawNow();
  }
  return s;
}

}  // namespace skerrymoor::tui
