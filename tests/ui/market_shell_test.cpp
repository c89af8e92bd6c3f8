// The market as the shell opens it, over a real adapter whose tool answers
// through a fake runner.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "cloud/azure.h"
#include "cloud/fake_runner.h"
#include "tui/fake_terminal.h"
#include "ui/app.h"
#include "ui/theme.h"
#include "ui_fixture.h"

namespace skerrymoor::ui {
namespace {

using cloud::testing::FakeRunner;
using namespace std::chrono_literals;

class MarketShellTest : public ConfigDirTest {
 protected:
  void SetUp() override {
    ConfigDirTest::SetUp();
    ASSERT_TRUE(SetTheme("dark"));
    auto term = std::make_unique<tui::FakeTerminal>(160, 40);
    term_ = term.get();
    tapp_ = std::make_unique<tui::Application>(std::move(term));
    cloud::AzureDeps deps;
    deps.runner = runner_;
    azure_ = std::make_unique<cloud::AzureProvider>(nullptr, std::move(deps));
  }
  void TearDown() override {
    if (shell_) {
      shell_->Shutdown(std::nullopt);
    }
    if (loop_.joinable()) {
      loop_.join();
    }
    shell_.reset();
    tapp_.reset();
    ConfigDirTest::TearDown();
  }

  // The dashboard after sign-in, with the market over the Azure adapter only.
  void StartSignedIn() {
    AppDeps deps;
    deps.clouds = {{.cloud = "azure", .usable = [] { return false; }}};
    deps.azureSubscription = []() -> common::Result<std::string> { return std::string(); };
    deps.prefetch = [] {};
    deps.refreshInterval = std::chrono::hours(1);
    shell_ = NewApp({.app = tapp_.get(), .providers = {.azure = azure_.get()}, .deps = deps});
    loop_ = std::thread([this] { (void)shell_->Run(); });
    OnLoop([this] { shell_->onLoginComplete(); });
    shell_->WaitForTasks();
    OnLoop([] {});
  }
  void OnLoop(const std::function<void()>& f) { ASSERT_TRUE(tapp_->QueueUpdateDraw(f)); }
  void Press(tui::KeyEvent key) {
    term_->PostKey(key);
    OnLoop([] {});
  }
  std::string Page() {
    std::string page;
    OnLoop([&] { page = shell_->CurrentPage(); });
    return page;
  }
  // Polls `pred` (on the test thread) until it holds or ten seconds pass.
  static bool WaitUntil(const std::function<bool()>& pred) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(10ms)) {
      if (pred()) {
        return true;
      }
    }
    return pred();
  }
  bool WaitForScreen(const std::string& text) {
    return WaitUntil([&] {
      std::string screen;
      return tapp_->QueueUpdateDraw([&] { screen = term_->Dump(); }) &&
             screen.find(text) != std::string::npos;
    });
  }

  std::shared_ptr<FakeRunner> runner_ = std::make_shared<FakeRunner>();
  std::unique_ptr<cloud::AzureProvider> azure_;
  tui::FakeTerminal* term_ = nullptr;
  std::unique_ptr<tui::Application> tapp_;
  std::unique_ptr<App> shell_;
  std::thread loop_;
};

// Leaving the market while its regions are still being fetched and opening
// it again brings back the page with that fetch, rather than starting a
// second fetch of every region beside it.
TEST_F(MarketShellTest, ReopeningWhileTheFetchRunsStartsNoSecondFetch) {
  const FakeRunner::Args sizes = {"vm", "list-sizes", "--location", "westeurope", "-o", "json"};
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  // The sign-in checks are not what this is about: Azure reads as signed out.
  runner_->Otherwise([](const FakeRunner::Args&) {
    return cloud::CommandResult{"", common::Error("exit status 1", &common::kExitStatus)};
  });
  runner_->On({"account", "list-locations", "-o", "json"},
              R"([{"name":"westeurope","displayName":"West Europe"}])");
  runner_->OnPrefix({"vm", "list-sizes"}, [released](const FakeRunner::Args&) {
    released.wait();
    return cloud::CommandResult{"", common::Error("exit status 1", &common::kExitStatus)};
  });
  StartSignedIn();

  Press(tui::KeyEvent::Rune('o'));
  ASSERT_EQ(Page(), "market");
  ASSERT_TRUE(WaitUntil([&] { return runner_->CountOf(sizes) == 1; }));
  Press(tui::KeyEvent::Of(tui::Key::kEsc));
  ASSERT_EQ(Page(), "main");
  Press(tui::KeyEvent::Rune('o'));
  EXPECT_EQ(Page(), "market");
  // The page shown is the one whose fetch ends now; a second fetch would have
  // asked for the region again before ending.
  release->set_value();
  ASSERT_TRUE(WaitForScreen("Refresh failed")) << term_->Dump();
  EXPECT_EQ(runner_->CountOf(sizes), 1u);

  // Once that fetch has ended, opening the market fetches anew.
  Press(tui::KeyEvent::Of(tui::Key::kEsc));
  Press(tui::KeyEvent::Rune('o'));
  EXPECT_TRUE(WaitUntil([&] { return runner_->CountOf(sizes) == 2; }));
}

}  // namespace
}  // namespace skerrymoor::ui
