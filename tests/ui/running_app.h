// A dashboard application on the toolkit's fake terminal with its loop on a
// thread of its own, for views that post from background tasks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tui/application.h"
#include "tui/fake_terminal.h"

namespace skerrymoor::ui {

class RunningApp {
 public:
  explicit RunningApp(int cols = 80, int rows = 24) {
    auto term = std::make_unique<tui::FakeTerminal>(cols, rows);
    term_ = term.get();
    app_ = std::make_unique<tui::Application>(std::move(term));
  }
  ~RunningApp() { Stop(); }

  void Start(tui::PrimitivePtr root) {
    app_->SetRoot(std::move(root), true);
    loop_ = std::thread([this] { (void)app_->Run(); });
    Settle();
  }
  void Stop() {
    app_->Stop();
    if (loop_.joinable()) {
      loop_.join();
    }
  }
  // Returns once everything posted before (and the keys sent) has been handled.
  void Settle() {
    ASSERT_TRUE(app_->QueueUpdate([] {}));
    ASSERT_TRUE(app_->QueueUpdateDraw([] {}));
  }
  // Runs `f` on the loop and waits for it.
  void OnLoop(const std::function<void()>& f) { ASSERT_TRUE(app_->QueueUpdateDraw(f)); }
  // Polls `pred` on the loop until it holds or `limit` passes.
  bool WaitFor(const std::function<bool()>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      bool ok = false;
      if (!app_->QueueUpdateDraw([&] { ok = pred(); })) {
        return false;
      }
      if (ok) {
        return true;
      }
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool WaitForScreen(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return WaitFor([&] { return term_->Dump().find(text) != std::string::npos; }, limit);
  }
  void Press(tui::KeyEvent key) {
    term_->PostKey(key);
    Settle();
  }

  tui::Application& App() { return *app_; }
  tui::FakeTerminal& Term() { return *term_; }

 private:
  tui::FakeTerminal* term_;
  std::unique_ptr<tui::Application> app_;
  std::thread loop_;
};

}  // namespace skerrymoor::ui
