#include "ui/login.h"

#include <gtest/gtest.h>

#include <atomic>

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
  std::atomic<int> calls[5] = {};
  bool usable[5] = {};  // aws, azure, gcp, hetzner, vultr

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
          completedOnLoop_ = app_.App().IsLoopThread();
        },
        checks_.Make());
  }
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
  EXPECT_EQ(title.style.fg, tui::kYellow);
  EXPECT_EQ(title.style.bg, t_.Background);
  EXPECT_EQ(app_.Term().CellAt(30, 2).style.fg, t_.Text);
  EXPECT_EQ(app_.Term().CellAt(0, 0).style.bg, t_.Background);
  EXPECT_EQ(app_.Term().CellAt(89, 19).style.bg, t_.Background);

  // Esc, Tab and other keys do nothing here; "Q" ends the loop.
  app_.Press(tui::KeyEvent::Of(tui::Key::kEsc));
  app_.Press(tui::KeyEvent::Of(tui::Key::kTab));
  app_.Press(tui::KeyEvent::Rune('x'));
  EXPECT_FALSE(LoopEnded());
  app_.Term().PostKey(tui::KeyEvent::Rune('Q'));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!LoopEnded() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(LoopEnded());
}

TEST_P(LoginViewTest, ApplyThemeRecolours) {
  auto view = Make();
  InitTheme(GetParam() == "light" ? "dark" : "light");
  view->ApplyTheme();
  Theme other = GetTheme();
  EXPECT_EQ(view->GetInfoView()->GetBackgroundColor(), other.Background);
  auto flex = std::static_pointer_cast<tui::Flex>(view->GetView());
  EXPECT_EQ(flex->GetBackgroundColor(), other.Background);
}

INSTANTIATE_TEST_SUITE_P(Palettes, LoginViewTest, ::testing::Values("dark", "light"));

TEST(DefaultLoginChecksTest, MissingAdaptersAreNotUsable) {
  LoginChecks c = DefaultLoginChecks({});
  EXPECT_FALSE(c.aws || c.azure || c.gcp || c.hetzner || c.vultr);
}

TEST(DefaultLoginChecksTest, AzureAccountShowAndHetznerContext) {
  using cloud::testing::FakeRunner;
  auto az = std::make_shared<FakeRunner>();
  az->Then({"account", "show", "--query", "id", "-o", "tsv"}, "sub-1\n")
      .Then({"account", "show", "--query", "id", "-o", "tsv"}, "", false);
  cloud::AzureProvider azure(nullptr, {.runner = az});
  auto hcloud = std::make_shared<FakeRunner>();
  hcloud->On({"context", "active"}, "work\n");
  cloud::HetznerProvider hetzner(nullptr, {.runner = hcloud, .toolInstalled = [] { return true; }});

  LoginChecks c = DefaultLoginChecks({.azure = &azure, .hetzner = &hetzner});
  ASSERT_TRUE(c.azure && c.hetzner);
  EXPECT_FALSE(c.aws || c.gcp || c.vultr);
  EXPECT_TRUE(c.azure());
  EXPECT_FALSE(c.azure());  // signed out meanwhile
  EXPECT_TRUE(c.hetzner());
}

}  // namespace
}  // namespace skerrymoor::ui
