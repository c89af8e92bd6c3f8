// The loop's contract with the threads around it: faults leave Run after the
// terminal is restored and the posters are released; fire-and-forget posts;
// posters waiting across a suspension or the end of the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tui/application.h"
#include "tui/fake_terminal.h"
#include "tui/text_view.h"

namespace skerrymoor::tui {
namespace {

// A one-shot latch over a mutex and a condition variable. std::latch is not
// used: on targets without a futex, libstdc++ 12's atomic wait can miss the
// wake-up and wait forever (seen with mingw-w64 under wine).
class Latch {
 public:
  void count_down() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct Boom : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A widget whose key handler and drawing run hooks that tests set.
class Trap : public Box {
 public:
  std::function<void(const KeyEvent&)> onKey;
  std::function<void()> onDraw;
  void Draw(Buffer& buf) override {
    DrawBox(buf);
    if (onDraw) {
      onDraw();
    }
  }

 protected:
  bool KeyHandler(const KeyEvent& key, const FocusFunc&) override {
    if (onKey) {
      onKey(key);
    }
    return true;
  }
};

// A poster on a thread of its own that records how it was let go.
struct Waiter {
  std::thread thread;
  bool result = true;
  bool threw = false;
  bool terminalActiveOnReturn = true;
  std::atomic<bool> ran{false};

  // Starts the poster and returns once its update is queued.
  void Start(Application& app, FakeTerminal& term) {
    size_t before = term.InterruptCount();
    thread = std::thread([&] {
      try {
        result = app.QueueUpdate([this] { ran = true; });
      } catch (...) {
        threw = true;
      }
      terminalActiveOnReturn = term.Active();
    });
    term.WaitForInterrupts(before + 1);
  }
  void Join() {
    if (thread.joinable()) {
      thread.join();
    }
  }
};

class LoopTest : public ::testing::Test {
 protected:
  LoopTest() {
    auto term = std::make_unique<FakeTerminal>(20, 4);
    term_ = term.get();
    app_ = std::make_unique<Application>(std::move(term));
    app_->SetRoot(trap_, true);
  }
  ~LoopTest() override {
    app_->Stop();
    if (loop_.joinable()) {
      loop_.join();
    }
    waiter_.Join();
  }
  // Runs the loop on its own thread; a Boom leaving Run is recorded.
  void Start() {
    loop_ = std::thread([this] {
      try {
        result_ = app_->Run();
      } catch (const Boom& e) {
        fault_ = e.what();
        terminalActiveOnFault_ = term_->Active();
      }
    });
  }
  void Settle() {
    ASSERT_TRUE(app_->QueueUpdate([] {}));
    ASSERT_TRUE(app_->QueueUpdate([] {}));
  }
  // On the loop: leaves a poster waiting, then faults.
  void Fault() {
    waiter_.Start(*app_, *term_);
    throw Boom("boom");
  }

  FakeTerminal* term_;
  std::unique_ptr<Application> app_;
  std::shared_ptr<Trap> trap_ = std::make_shared<Trap>();
  std::thread loop_;
  common::Status result_;
  std::string fault_;
  bool terminalActiveOnFault_ = true;
  Waiter waiter_;
};

enum class FaultIn { kQueueUpdate, kQueueUpdateDraw, kPost, kInputCapture, kKeyHandler, kDraw };

class LoopFaultTest : public LoopTest, public ::testing::WithParamInterface<FaultIn> {};

TEST_P(LoopFaultTest, LeavesRunAfterRestoringTheTerminalAndReleasingPosters) {
  app_->SetInputCapture([this](const KeyEvent& k) -> std::optional<KeyEvent> {
    if (GetParam() == FaultIn::kInputCapture && k.IsRune('x')) {
      Fault();
    }
    return k;
  });
  trap_->onKey = [this](const KeyEvent& k) {
    if (GetParam() == FaultIn::kKeyHandler && k.IsRune('x')) {
      Fault();
    }
  };
  std::atomic<bool> armed{false};
  trap_->onDraw = [&] {
    if (armed.exchange(false)) {
      Fault();
    }
  };
  Start();
  Settle();
  switch (GetParam()) {
    case FaultIn::kQueueUpdate:
      EXPECT_FALSE(app_->QueueUpdate([this] { Fault(); }));
      break;
    case FaultIn::kQueueUpdateDraw:
      EXPECT_FALSE(app_->QueueUpdateDraw([this] { Fault(); }));
      break;
    case FaultIn::kPost:
      app_->Post([this] { Fault(); }, false);
      break;
    case FaultIn::kInputCapture:
    case FaultIn::kKeyHandler:
      term_->PostKey(KeyEvent::Rune('x'));
      break;
    case FaultIn::kDraw:
      app_->Post([&] { armed = true; });
      break;
  }
  loop_.join();
  waiter_.Join();
  EXPECT_EQ(fault_, "boom");
  EXPECT_FALSE(terminalActiveOnFault_);
  EXPECT_FALSE(term_->Active());
  // The poster left waiting was let go after the terminal was restored,
  // without its update and without an exception.
  EXPECT_FALSE(waiter_.result);
  EXPECT_FALSE(waiter_.threw);
  EXPECT_FALSE(waiter_.ran.load());
  EXPECT_FALSE(waiter_.terminalActiveOnReturn);
  // Later posts are dropped as after Stop.
  EXPECT_FALSE(app_->QueueUpdate([] { ADD_FAILURE() << "ran after the fault"; }));
  app_->Post([] { ADD_FAILURE() << "ran after the fault"; });
}

INSTANTIATE_TEST_SUITE_P(Everywhere, LoopFaultTest,
                         ::testing::Values(FaultIn::kQueueUpdate, FaultIn::kQueueUpdateDraw,
                                           FaultIn::kPost, FaultIn::kInputCapture,
                                           FaultIn::kKeyHandler, FaultIn::kDraw));

// Holds the loop inside a key handler until released, so that updates pile
// up and are taken by the loop as one batch.
class BlockedLoop {
 public:
  explicit BlockedLoop(Trap& trap) {
    trap.onKey = [this](const KeyEvent& k) {
      if (k.IsRune('b')) {
        entered_.count_down();
        release_.wait();
        if (onRelease) {
          onRelease();
        }
      }
    };
  }
  void Block(FakeTerminal& term) {
    term.PostKey(KeyEvent::Rune('b'));
    entered_.wait();
  }
  void Release() { release_.count_down(); }
  std::function<void()> onRelease;  // runs on the loop as the handler ends

 private:
  Latch entered_;
  Latch release_;
};

TEST_F(LoopTest, UpdatesBehindAFaultInTheSameBatchAreDropped) {
  BlockedLoop blocked(*trap_);
  Start();
  blocked.Block(*term_);
  std::vector<std::string> ran;  // loop thread only until the loop has ended
  app_->Post([&] { ran.push_back("before"); }, false);
  app_->Post([] { throw Boom("boom"); }, false);
  app_->Post([&] { ran.push_back("after"); }, false);
  waiter_.Start(*app_, *term_);
  blocked.Release();
  loop_.join();
  waiter_.Join();
  EXPECT_EQ(fault_, "boom");
  EXPECT_EQ(ran, std::vector<std::string>{"before"});
  EXPECT_FALSE(waiter_.result);
  EXPECT_FALSE(waiter_.threw);
  EXPECT_FALSE(waiter_.ran.load());
  EXPECT_FALSE(waiter_.terminalActiveOnReturn);
}

TEST_F(LoopTest, PostReturnsAtOnceAndRunsInOrderWithWaitingUpdates) {
  auto view = std::make_shared<TextView>();
  app_->SetRoot(view, true);
  Start();
  Settle();
  std::vector<int> order;  // loop thread only
  Latch go;
  // Returns at once even while the loop cannot run anything yet.
  app_->Post([&] { go.wait(); }, false);
  for (int i = 0; i < 3; ++i) {
    app_->Post([&, i] { order.push_back(i); }, false);
  }
  go.count_down();
  ASSERT_TRUE(app_->QueueUpdate([&] { order.push_back(3); }));
  app_->Post([&] { view->SetText("posted"); });
  Settle();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(term_->Dump().substr(0, 7), "posted ");
}

TEST_F(LoopTest, PostOnTheLoopRunsAfterTheCurrentEvent) {
  std::vector<std::string> order;  // loop thread only
  trap_->onKey = [&](const KeyEvent&) {
    app_->Post([&] { order.push_back("posted"); });
    order.push_back("handler");
  };
  Start();
  term_->PostKey(KeyEvent::Rune('p'));
  Settle();
  EXPECT_EQ(order, (std::vector<std::string>{"handler", "posted"}));
}

TEST(LoopDrivenTest, PostRunsAtOnceWhenDrivenWithoutRun) {
  Application app(std::make_unique<FakeTerminal>(10, 2));
  auto view = std::make_shared<TextView>();
  app.SetRoot(view, true);
  int posted = 0;
  app.SetInputCapture([&](const KeyEvent&) -> std::optional<KeyEvent> {
    app.Post([&] { ++posted; });
    return std::nullopt;
  });
  app.HandleEvent(Event::FromKey(KeyEvent::Rune('a')));
  EXPECT_EQ(posted, 1);
}

TEST_F(LoopTest, PosterWaitingWhileSuspendedIsServedOnResume) {
  Start();
  Settle();
  Waiter waiter;
  bool activeWhenRun = false;  // written on the loop, read after the waiter returned
  ASSERT_TRUE(app_->Suspend([&] {
    size_t before = term_->InterruptCount();
    waiter.thread = std::thread([&] {
      waiter.result = app_->QueueUpdate([&] {
        waiter.ran = true;
        activeWhenRun = term_->Active();
      });
    });
    // Queued while the console program runs, and not served meanwhile.
    term_->WaitForInterrupts(before + 1);
    EXPECT_FALSE(waiter.ran.load());
  }));
  waiter.Join();
  EXPECT_TRUE(waiter.result);
  EXPECT_TRUE(waiter.ran.load());
  EXPECT_TRUE(activeWhenRun);
}

TEST_F(LoopTest, StopWhileSuspendedReleasesPostersAndKeepsTheScreenRestored) {
  Start();
  Settle();
  auto token = std::make_shared<int>(0);
  ASSERT_TRUE(app_->Suspend([&] {
    waiter_.Start(*app_, *term_);
    app_->Post([token] { ADD_FAILURE() << "ran after Stop"; });
    app_->Stop();
  }));
  loop_.join();
  waiter_.Join();
  EXPECT_TRUE(result_);
  EXPECT_EQ(term_->InitCount(), 1);  // not taken back only to be given up
  EXPECT_FALSE(term_->Active());
  EXPECT_FALSE(waiter_.result);
  EXPECT_FALSE(waiter_.ran.load());
  EXPECT_EQ(token.use_count(), 1);  // the dropped function was destroyed
}

TEST_F(LoopTest, StopReleasesWaitingPostersAndDropsQueuedUpdates) {
  BlockedLoop blocked(*trap_);
  blocked.onRelease = [this] { app_->Stop(); };
  Start();
  blocked.Block(*term_);
  auto token = std::make_shared<int>(0);
  app_->Post([token] { ADD_FAILURE() << "ran after Stop"; });
  waiter_.Start(*app_, *term_);
  blocked.Release();
  loop_.join();
  waiter_.Join();
  EXPECT_TRUE(result_);
  EXPECT_FALSE(waiter_.result);
  EXPECT_FALSE(waiter_.ran.load());
  EXPECT_EQ(token.use_count(), 1);
  // After the end: dropped at once, never run, never waiting.
  app_->Post([token] { ADD_FAILURE() << "ran after Stop"; });
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(app_->QueueUpdateDraw([] { ADD_FAILURE() << "ran after Stop"; }));
}

TEST(LoopLifetimeTest, DestroyingAnApplicationThatNeverRanReleasesItsPosters) {
  auto term = std::make_unique<FakeTerminal>(10, 2);
  FakeTerminal* raw = term.get();
  auto app = std::make_unique<Application>(std::move(term));
  bool result = true;
  size_t before = raw->InterruptCount();
  std::thread poster([&] { result = app->QueueUpdate([] { ADD_FAILURE() << "ran"; }); });
  raw->WaitForInterrupts(before + 1);
  app.reset();
  poster.join();
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace skerrymoor::tui
