#include "tui/application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tui/fake_terminal.h"
#include "tui/flex.h"
#include "tui/form.h"
#include "tui/pages.h"
#include "tui/table.h"
#include "tui/text_view.h"

namespace skerrymoor::tui {
namespace {

// An application on a fake terminal, its loop on a thread of its own.
class ApplicationTest : public ::testing::Test {
 protected:
  ApplicationTest() {
    auto term = std::make_unique<FakeTerminal>(20, 4);
    term_ = term.get();
    app_ = std::make_unique<Application>(std::move(term));
    view_->SetText("hello");
    app_->SetRoot(view_, true);
  }
  ~ApplicationTest() override {
    if (app_) {
      app_->Stop();
    }
    if (loop_.joinable()) {
      loop_.join();
    }
  }
  void Start() {
    loop_ = std::thread([this] { result_ = app_->Run(); });
  }
  // Returns once everything posted before has been handled: an update posted
  // after the events runs in the same or a later turn of the loop than they
  // do, so the second of two updates always runs after them.
  void Settle() {
    ASSERT_TRUE(app_->QueueUpdate([] {}));
    ASSERT_TRUE(app_->QueueUpdate([] {}));
  }
  void Finish() {
    app_->Stop();
    loop_.join();
  }

  FakeTerminal* term_;
  std::unique_ptr<Application> app_;
  std::shared_ptr<TextView> view_ = std::make_shared<TextView>();
  std::thread loop_;
  common::Status result_;
};

TEST_F(ApplicationTest, DrawsAndRestoresTheTerminal) {
  Start();
  Settle();
  EXPECT_TRUE(term_->Active());
  EXPECT_EQ(term_->Dump().substr(0, 21), "hello               \n");
  Finish();
  EXPECT_TRUE(result_);
  EXPECT_FALSE(term_->Active());
}

TEST_F(ApplicationTest, QueueUpdateDrawFromAnotherThreadReturnsAfterTheDraw) {
  Start();
  std::vector<std::thread> workers;
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&, i] {
      for (int j = 0; j < 25; ++j) {
        EXPECT_TRUE(app_->QueueUpdateDraw([&, i, j] {
          view_->SetText("w" + std::to_string(i) + "-" + std::to_string(j));
          ++ran;
        }));
      }
    });
  }
  for (auto& w : workers) {
    w.join();
  }
  EXPECT_EQ(ran.load(), 100);
  ASSERT_TRUE(app_->QueueUpdateDraw([&] { view_->SetText("last"); }));
  // Drawn by the time QueueUpdateDraw returned.
  EXPECT_EQ(term_->Dump().substr(0, 5), "last ");
  Finish();
}

TEST_F(ApplicationTest, QueueUpdateDrawOnTheLoopThreadRunsAtOnce) {
  bool nested = false;
  app_->SetInputCapture([&](const KeyEvent& k) -> std::optional<KeyEvent> {
    if (k.IsRune('u')) {
      // Called from a key handler, i.e. on the loop itself: must not wait.
      EXPECT_TRUE(app_->IsLoopThread());
      EXPECT_TRUE(app_->QueueUpdateDraw([&] { nested = true; }));
      return std::nullopt;
    }
    return k;
  });
  Start();
  term_->PostKey(KeyEvent::Rune('u'));
  Settle();
  EXPECT_TRUE(nested);
  Finish();
}

TEST_F(ApplicationTest, InputCaptureSeesEveryKeyFirstAndMayConsume) {
  std::vector<std::string> seen;
  view_->SetText("1\n2\n3\n4\n5\n6");
  app_->SetInputCapture([&](const KeyEvent& k) -> std::optional<KeyEvent> {
    seen.push_back(KeyName(k));
    if (k.IsRune('x')) {
      return std::nullopt;
    }
    return k;
  });
  Start();
  term_->PostBytes("x\x1b[B");
  Settle();
  EXPECT_EQ(seen, (std::vector<std::string>{"Rune[x]", "Down"}));
  EXPECT_EQ(term_->Dump().substr(0, 2), "2 ");
  Finish();
}

TEST_F(ApplicationTest, CtrlCIsAKeyAndStopsWhenNotConsumed) {
  bool swallow = true;
  int ctrlC = 0;
  app_->SetInputCapture([&](const KeyEvent& k) -> std::optional<KeyEvent> {
    if (k.key == Key::kCtrlC) {
      ++ctrlC;
      if (swallow) {
        return std::nullopt;
      }
    }
    return k;
  });
  Start();
  term_->PostBytes("\x03");
  Settle();
  EXPECT_EQ(ctrlC, 1);
  swallow = false;
  term_->PostBytes("\x03");
  loop_.join();  // the loop ends on its own
  EXPECT_EQ(ctrlC, 2);
  EXPECT_FALSE(term_->Active());
}

TEST_F(ApplicationTest, UpdatesAfterStopDoNotHang) {
  Start();
  Settle();
  Finish();
  EXPECT_FALSE(app_->QueueUpdate([] { FAIL() << "ran after stop"; }));
  EXPECT_FALSE(app_->QueueUpdateDraw([] {}));
}

TEST_F(ApplicationTest, UpdatePostedBeforeRunWaitsForTheLoop) {
  std::atomic<bool> ran{false};
  std::thread early([&] { EXPECT_TRUE(app_->QueueUpdate([&] { ran = true; })); });
  Start();
  early.join();
  EXPECT_TRUE(ran.load());
  Finish();
}

TEST_F(ApplicationTest, ALinkOutlivesTheApplicationAndThenDropsPosts) {
  auto link = app_->Link();
  std::atomic<bool> ran{false};
  // A task waiting through the link for a loop that never runs is released
  // when the application goes, and every later post is dropped.
  std::thread waiting([&] { EXPECT_FALSE(link->QueueUpdateDraw([&] { ran = true; })); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // queued by now, or about to be
  app_.reset();
  waiting.join();
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(link->QueueUpdate([] { FAIL() << "ran after the application was gone"; }));
  EXPECT_FALSE(link->QueueUpdateDraw([] {}));
  link->Post([] { FAIL() << "ran after the application was gone"; });
}

TEST_F(ApplicationTest, SuspendRestoresTheTerminalRunsAndResumes) {
  Start();
  Settle();
  bool wasActive = true;
  ASSERT_TRUE(app_->Suspend([&] { wasActive = term_->Active(); }));
  EXPECT_FALSE(wasActive);
  EXPECT_TRUE(term_->Active());
  EXPECT_EQ(term_->InitCount(), 2);
  EXPECT_EQ(term_->Dump().substr(0, 5), "hello");
  Finish();
}

TEST_F(ApplicationTest, ResizeRedrawsAtTheNewSize) {
  Start();
  Settle();
  term_->PostResize(8, 2);
  Settle();
  EXPECT_EQ(term_->Dump(), "hello   \n        \n");
  Finish();
}

TEST_F(ApplicationTest, OneChangedCellWritesOnlyAFewBytes) {
  Start();
  Settle();
  ASSERT_TRUE(app_->QueueUpdateDraw([&] { view_->SetText("jello"); }));
  EXPECT_EQ(term_->LastWrite(), "\x1b[1;1H\x1b[0mj\x1b[0m");
  Finish();
}

TEST(ApplicationDrivenTest, HandlersMayQueueUpdatesWithoutARunningLoop) {
  auto term = std::make_unique<FakeTerminal>(10, 2);
  FakeTerminal* raw = term.get();
  Application app(std::move(term));
  auto view = std::make_shared<TextView>();
  app.SetRoot(view, true);
  app.SetInputCapture([&](const KeyEvent& k) -> std::optional<KeyEvent> {
    EXPECT_TRUE(app.QueueUpdateDraw([&] { view->SetText(KeyName(k)); }));
    return std::nullopt;
  });
  app.HandleEvent(Event::FromKey(KeyEvent::Of(Key::kF5)));
  EXPECT_EQ(raw->Dump(), "F5        \n          \n");
}

TEST(ApplicationFocusTest, FocusMovesAndPagesHandOverToModals) {
  auto term = std::make_unique<FakeTerminal>(20, 6);
  Application app(std::move(term));
  auto table = std::make_shared<Table>();
  auto log = std::make_shared<TextView>();
  auto flex = std::make_shared<Flex>();
  flex->SetDirection(Flex::kRow).AddItem(table, 0, 1, true).AddItem(log, 3, 0, false);
  auto pages = std::make_shared<Pages>();
  pages->AddPage("main", flex, true, true);
  app.SetRoot(pages, true);
  EXPECT_EQ(app.GetFocus(), table);
  app.SetFocus(log);
  EXPECT_TRUE(log->HasFocus());
  EXPECT_FALSE(table->HasFocus());
  auto modal = std::make_shared<TextView>();
  pages->AddPage("modal", modal, true, true);
  EXPECT_EQ(app.GetFocus(), modal);
  pages->RemovePage("modal");
  EXPECT_EQ(app.GetFocus(), table);
}

// A field deep in the tree (Pages > Flex > Form > InputField) focused
// directly: keys reach it and every level agrees on where the focus is.
TEST(ApplicationFocusTest, FocusOnAFieldInsideAFormRoutesKeysThere) {
  Application app(std::make_unique<FakeTerminal>(30, 12));
  auto table = std::make_shared<Table>();
  auto form = std::make_shared<Form>();
  std::string pressed;
  form->AddInputField("Name", "", 10, nullptr, nullptr)
      .AddTextView("Note", "read only", 0, 1, false)
      .AddInputField("Key", "", 10, nullptr, nullptr)
      .AddButton("OK", [&] { pressed += "ok"; });
  auto name = std::static_pointer_cast<InputField>(form->GetFormItem(0));
  auto key = std::static_pointer_cast<InputField>(form->GetFormItem(2));
  auto flex = std::make_shared<Flex>();
  flex->SetDirection(Flex::kRow).AddItem(table, 2, 0, true).AddItem(form, 0, 1, false);
  auto pages = std::make_shared<Pages>();
  pages->AddPage("main", flex, true, true);
  app.SetRoot(pages, true);
  ASSERT_EQ(app.GetFocus(), table);
  auto type = [&](std::string_view text) {
    for (char c : text) {
      app.HandleEvent(Event::FromKey(KeyEvent::Rune(static_cast<char32_t>(c))));
    }
  };

  app.SetFocus(key);
  type("ab");
  EXPECT_EQ(key->GetText(), "ab");
  EXPECT_EQ(name->GetText(), "");
  EXPECT_EQ(app.GetFocus(), form);  // the form keeps its fields' focus
  EXPECT_EQ(form->GetFocusedItemIndex(), (std::pair<int, int>{2, -1}));
  for (const PrimitivePtr& p : std::vector<PrimitivePtr>{key, form, flex, pages}) {
    EXPECT_TRUE(p->HasFocus());
  }
  EXPECT_FALSE(name->HasFocus());
  EXPECT_FALSE(table->HasFocus());

  // The form moves on from there; Shift-Tab skips the read-only text.
  app.HandleEvent(Event::FromKey(KeyEvent::Of(Key::kBacktab)));
  type("n");
  EXPECT_EQ(name->GetText(), "n");
  EXPECT_FALSE(key->HasFocus());

  // Away from the form: nothing in it keeps the focus.
  app.SetFocus(table);
  EXPECT_FALSE(form->HasFocus());
  EXPECT_FALSE(name->HasFocus());
  type("x");
  EXPECT_EQ(name->GetText(), "n");

  // A button of the form, focused directly, takes Enter.
  app.SetFocus(form->GetButton(0));
  app.HandleEvent(Event::FromKey(KeyEvent::Of(Key::kEnter)));
  EXPECT_EQ(pressed, "ok");
  EXPECT_EQ(form->GetFocusedItemIndex(), (std::pair<int, int>{-1, 0}));
  EXPECT_FALSE(table->HasFocus());

  // Focusing the field of a form that already has the focus moves it there.
  app.SetFocus(name);
  type("m");
  EXPECT_EQ(name->GetText(), "nm");
  EXPECT_FALSE(form->GetButton(0)->HasFocus());
}

}  // namespace
}  // namespace skerrymoor::tui
