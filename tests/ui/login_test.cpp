/*
 * Tests the login view, which runs one sign-in check per cloud provider before handing over to the
 * rest of the app. CountedChecks and GatedChecks build LoginChecks from five callables. The first
 * counts calls and returns fixed answers, while the second blocks each check until the test
 * answers it, so the screens in between can be observed. LoginViewTest runs the view inside a
 * RunningApp and records whether the completion ran, and on which thread. Further tests cover the
 * prompt and progress text in each palette, and DefaultLoginChecks built from provider adapters
 * with fake command runners.
 */
#include "ui/login.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "cloud/azure.h"
#include "cloud/fake_runner.h"
#include "cloud/hetzner.h"
#include "running_app.h"
#include "tui/text.h"
#include "ui/theme.h"
#include "ui_fixture.h"

namespace skerrymoor::ui {
namespace {

// Five checks that count their calls, each usable or not.
struct CountedChecks {
  // The counters are atomic because checks can run on a thread other than the one reading them.
  // usable holds each check's fixed answer.
  std::atomic<int> calls[5] = {};
  bool usable[5] = {};  // aws, azure, gcp, hetzner, vultr

  // Each callable captures this and its index, so the LoginChecks must not outlive the object. The
  // five go in the index order given for usable.
  LoginChecks Make() {
    auto check = [this](int i) {
      return [this, i] {
        ++calls[i];
        return usable[i];
      };
    };
    return {check(0), check(1), check(2), check(3), check(4)};
  }
  void ExpectEachCalledOnce() {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(calls[i].load(), 1) << "check " << i;
    }
  }
};

// Checks that block until the test answers them.
class GatedChecks {
 public:
  // Each check marks itself asked and wakes any waiters. It then waits on mu_ until Answer or
  // ReleaseAll sets its answer; the wait releases the lock, so the test can call Answer and Asked
  // in the meantime.
  LoginChecks Make() {
    auto check = [this](int i) {
      return [this, i] {
        std::unique_lock lock(mu_);
        asked_[i] = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return answers_[i].has_value(); });
        return *answers_[i];
      };
    };
    return {check(0), check(1), check(2), check(3), check(4)};
  }
  void Answer(int i, bool usable) {
    std::lock_guard lock(mu_);
    answers_[i] = usable;
    cv_.notify_all();
  }
  bool Asked(int i) {
    std::lock_guard lock(mu_);
    return asked_[i];
  }
  // Lets every check still waiting go (not usable).
  void ReleaseAll() {
    std::lock_guard lock(mu_);
    for (auto& a : answers_) {
      // Answers already given are kept; only checks that are still waiting get false.
      if (!a) {
        a = false;
      }
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // An empty answer means the check is still waiting. asked_ records that a check has started.
  // Both are guarded by mu_.
  std::optional<bool> answers_[5];
  bool asked_[5] = {};
};

// Where `text` starts in a screen dump (column, row), or (-1, -1).
std::pair<int, int> FindOnScreen(const std::string& screen, std::string_view text) {
  size_t pos = screen.find(text);
  if (pos == std::string::npos) {
    return {-1, -1};
  }
  size_t lineStart = screen.rfind('\n', pos);
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  int row =
      static_cast<int>(std::count(screen.begin(), screen.begin() + static_cast<long>(pos), '\n'));
  int col = tui::StringWidth(std::string_view(screen).substr(lineStart, pos - lineStart));
  return {col, row};
}

class LoginViewTest : public ConfigDirTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    ConfigDirTest::SetUp();
    InitTheme(GetParam());
    t_ = GetTheme();
  }
  // Builds the view with the checks and a completion that records the thread.
  std::shared_ptr<LoginView> Make() {
    return NewLoginViewWithChecks(
        {},
        [this] {
          ++completed_;
          // Records whether the hand-over ran on the app's loop thread, which the tests require.
          completedOnLoop_ = app_.App().IsLoopThread();
        },
        checks_.Make());
  }
  // QueueUpdate fails once the loop has stopped, so queueing an empty update tells whether Q ended
  // it.
  bool LoopEnded() {
    return !app_.App().QueueUpdate([] {});
  }

  Theme t_;
  RunningApp app_{90, 20};
  CountedChecks checks_;
  std::atomic<int> completed_{0};
  std::atomic<bool> completedOnLoop_{false};
};

TEST_P(LoginViewTest, OneUsableProviderCompletesOnTheLoop) {
  // Check 3 alone is usable. Completion runs once on the loop, every check is still called once,
  // and the prompt never appears.
  checks_.usable[3] = true;  // Hetzner alone
  auto view = Make();
  app_.Start(view->GetView());
  view->SetApplication(app_.App());
  ASSERT_TRUE(app_.WaitFor([&] { return completed_ == 1; }));
  EXPECT_TRUE(completedOnLoop_);
  EXPECT_TRUE(view->Authenticated());
  checks_.ExpectEachCalledOnce();
  EXPECT_EQ(app_.Term().Dump().find("SKERRYMOOR"), std::string::npos);
}

TEST_P(LoginViewTest, SeveralUsableEveryCheckStillRunsOnce) {
  checks_.usable[0] = checks_.usable[1] = checks_.usable[4] = true;
  auto view = Make();
  // Rendered before the loop runs, as the shell does at start.
  view->SetApplication(app_.App());
  // Every check has already run by the time SetApplication returns, before the loop starts. Settle
  // then confirms that several usable providers still complete only once.
  checks_.ExpectEachCalledOnce();
  app_.Start(view->GetView());
  ASSERT_TRUE(app_.WaitFor([&] { return completed_ == 1; }));
  app_.Settle();
  EXPECT_EQ(completed_, 1);
}

TEST_P(LoginViewTest, NoneUsableShowsThePromptUntilQ) {
  auto view = Make();
  view->SetApplication(app_.App());  // before the loop, as at start
  app_.Start(view->GetView());
  ASSERT_TRUE(app_.WaitForScreen("Press Q to quit and come back")) << app_.Term().Dump();
  EXPECT_FALSE(view->Authenticated());
  EXPECT_EQ(completed_, 0);
  checks_.ExpectEachCalledOnce();
  std::string screen = app_.Term().Dump();
  EXPECT_NE(screen.find("SKERRYMOOR"), std::string::npos);
  EXPECT_NE(screen.find("Skerrymoor uses the official"), std::string::npos) << screen;
  // The middle third of the width, word-wrapped; colours of the palette.
  tui::Cell title = app_.Term().CellAt(30, 0);
  EXPECT_EQ(title.rune, U'S');
  EXPECT_EQ(title.style.fg, t_.Heading);
  EXPECT_EQ(title.style.bg, t_.Background);
  EXPECT_EQ(app_.Term().CellAt(30, 2).style.fg, t_.Text);
  EXPECT_EQ(app_.Term().CellAt(0, 0).style.bg, t_.Background);
  EXPECT_EQ(app_.Term().CellAt(89, 19).style.bg, t_.Background);
  auto [qx, qy] = FindOnScreen(screen, "Q to quit");
  ASSERT_GE(qx, 0) << screen;
  // The letter Q is tagged with Accent.
  EXPECT_EQ(app_.Term().CellAt(qx, qy).style.fg, t_.Accent);
  // What each check found stays under the prompt.
  for (const char* line :
       {"AWS: not signed in", "Azure: not signed in", "Google Cloud: not signed in",
        "Hetzner: not signed in", "Vultr: not signed in"}) {
    auto at = FindOnScreen(screen, line);
    EXPECT_GT(at.second, qy) << line << "\n" << screen;
  }

  // Esc, Tab and other keys do nothing here; "Q" ends the loop.
  app_.Press(tui::KeyEvent::Of(tui::Key::kEsc));
  app_.Press(tui::KeyEvent::Of(tui::Key::kTab));
  app_.Press(tui::KeyEvent::Rune('x'));
  EXPECT_FALSE(LoopEnded());
  // Posted without waiting. The test then polls every 10 ms, for up to five seconds, until the
  // loop reports that it has ended.
  app_.Term().PostKey(tui::KeyEvent::Rune('Q'));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!LoopEnded() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(LoopEnded());
}

// Rendered on a task while the loop runs (after the first-start question):
// the page shows each check's result as it comes, not a blank page.
TEST_P(LoginViewTest, ShowsEachCheckAsItFinishes) {
  GatedChecks gates;
  auto view = NewLoginViewWithChecks(
      {}, [this] { ++completed_; }, gates.Make());
  app_.Start(view->GetView());
  // SetApplication runs on its own thread because it blocks until all five gated checks are
  // answered, while the loop keeps redrawing.
  std::thread task([&] { view->SetApplication(app_.App()); });
  struct Join {
    GatedChecks& gates;
    std::thread& task;
    // Releases any unanswered checks before joining, so an early return from a failed ASSERT does
    // not block forever on join.
    ~Join() {
      gates.ReleaseAll();
      task.join();
    }
  } join{gates, task};

  ASSERT_TRUE(app_.WaitForScreen("Checking providers...")) << app_.Term().Dump();
  for (const char* line : {"AWS: checking...", "Azure: checking...", "Google Cloud: checking...",
                           "Hetzner: checking...", "Vultr: checking..."}) {
    EXPECT_NE(app_.Term().Dump().find(line), std::string::npos) << line;
  }
  auto [cx, cy] = FindOnScreen(app_.Term().Dump(), "checking...");
  // checking... is drawn in Hint, and ready is drawn in Emphasis.
  EXPECT_EQ(app_.Term().CellAt(cx, cy).style.fg, t_.Hint);
  EXPECT_EQ(app_.Term().CellAt(cx, cy).style.bg, t_.Background);

  gates.Answer(0, false);
  ASSERT_TRUE(app_.WaitForScreen("AWS: not signed in")) << app_.Term().Dump();
  EXPECT_NE(app_.Term().Dump().find("Azure: checking..."), std::string::npos);
  gates.Answer(1, true);
  ASSERT_TRUE(app_.WaitForScreen("Azure: ready")) << app_.Term().Dump();
  auto [rx, ry] = FindOnScreen(app_.Term().Dump(), "ready");
  EXPECT_EQ(app_.Term().CellAt(rx, ry).style.fg, t_.Emphasis);
  // A usable provider hands over only after every check has run.
  ASSERT_TRUE(app_.WaitFor([&] { return gates.Asked(2); }));
  app_.Settle();
  EXPECT_EQ(completed_, 0);
  EXPECT_NE(app_.Term().Dump().find("Google Cloud: checking..."), std::string::npos);
  // Answering the last three false lets completion run once, and Azure's earlier answer marks the
  // view as authenticated.
  for (int i = 2; i < 5; ++i) {
    gates.Answer(i, false);
  }
  ASSERT_TRUE(app_.WaitFor([&] { return completed_ == 1; }));
  EXPECT_TRUE(view->Authenticated());
}

TEST_P(LoginViewTest, ApplyThemeRecolours) {
  auto view = Make();
  // Switches the global theme to the palette not under test, so ApplyTheme has to change the
  // colours the view was built with.
  InitTheme(GetParam() == "light" ? "dark" : "light");
  view->ApplyTheme();
  Theme other = GetTheme();
  EXPECT_EQ(view->GetInfoView()->GetBackgroundColor(), other.Background);
  // The root view is a tui::Flex, and both it and the info view take the new Background.
  auto flex = std::static_pointer_cast<tui::Flex>(view->GetView());
  EXPECT_EQ(flex->GetBackgroundColor(), other.Background);
}

INSTANTIATE_TEST_SUITE_P(Palettes, LoginViewTest, ::testing::Values("dark", "light"));

TEST(LoginTextTest, PromptInEachPalette) {
  EXPECT_EQ(LoginPromptText(DarkTheme()),
            "[yellow]SKERRYMOOR[-]\n\n"
            "Skerrymoor uses the official cloud CLIs to discover and provision VPSes.\n"
            "To get rolling, please log in to at least one provider so your Skerrymoor can drive "
            "it for you.\n\n"
            "Press [yellow]Q[-] to quit and come back when you're ready.");
  const std::string light = LoginPromptText(LightTheme());
  // The light prompt swaps in its palette's own tags for the title and for Q, and the test checks
  // these only by prefix and substring.
  EXPECT_TRUE(light.starts_with("[#8c004b]SKERRYMOOR[-]\n\n")) << light;
  EXPECT_NE(light.find("Press [#c80064]Q[-] to quit"), std::string::npos) << light;
}

TEST(LoginTextTest, ProgressLineForEachState) {
  using enum LoginCheckState;
  const Theme& t = DarkTheme();
  // Lines follow the fixed provider order whatever their state. ready is tagged green, checking
  // and not available are gray, and not signed in is left untagged.
  EXPECT_EQ(LoginProgressLines({kReady, kNotSignedIn, kChecking, kNoAdapter, kChecking}, t),
            "AWS: [green]ready[-]\n"
            "Azure: not signed in\n"
            "Google Cloud: [gray]checking...[-]\n"
            "Hetzner: [gray]not available[-]\n"
            "Vultr: [gray]checking...[-]");
}

TEST(DefaultLoginChecksTest, MissingAdaptersAreNotUsable) {
  LoginChecks c = DefaultLoginChecks({});
  // With no adapters given, each check is an empty callable that converts to false.
  EXPECT_FALSE(c.aws || c.azure || c.gcp || c.hetzner || c.vultr);
}

TEST(DefaultLoginChecksTest, AzureAccountShowAndHetznerContext) {
  using cloud::testing::FakeRunner;
  auto az = std::make_shared<FakeRunner>();
  // The first scripted reply prints an id and succeeds, and the second prints nothing and fails,
  // so the Azure check answers true and then false. Hetzner counts as usable here with an active
  // context and the tool installed.
  az->Then({"account", "show", "--query", "id", "-o", "tsv"}, "sub-1\n")
      .Then({"account", "show", "--query", "id", "-o", "tsv"}, "", false);
  cloud::AzureProvider azure(nullptr, {.runner = az});
  auto hcloud = std::make_shared<FakeRunner>();
  hcloud->On({"context", "active"}, "work\n");
  cloud::HetznerProvider hetzner(nullptr, {.runner = hcloud, .toolInstalled = [] { return true; }});

  // Only the adapters passed in get checks.
  LoginChecks c = DefaultLoginChecks({.azure = &azure, .hetzner = &hetzner});
  ASSERT_TRUE(c.azure && c.hetzner);
  EXPECT_FALSE(c.aws || c.gcp || c.vultr);
  EXPECT_TRUE(c.azure());
  EXPECT_FALSE(c.azure());  // signed out meanwhile
  EXPECT_TRUE(c.hetzner());
}

}  // namespace
}  // namespace skerrymoor::ui
