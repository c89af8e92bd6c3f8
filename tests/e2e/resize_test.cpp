// The resize dialog as a user drives it, against the simulated Azure tool.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/e2e.h"

namespace skerrymoor::testing {
namespace {

using namespace std::chrono_literals;

class ResizeE2ETest : public ::testing::Test {
 protected:
  // The other clouds have no boxes, so the table holds the one box
  // demo-azure-1; the size lookups answer after `sizesDelayMs`.
  void StartWithAzureBox(int sizesDelayMs) {
    E2EOptions options = DashboardScenario();
    options.scenario["gcloud"] = {{"instances", nlohmann::json::array()}};
    options.scenario["aws"] = {{"instances", nlohmann::json::array()}};
    options.scenario["hcloud"] = {{"servers", nlohmann::json::array()}};
    options.scenario["vultr"] = {{"instances", nlohmann::json::array()}};
    if (sizesDelayMs > 0) {
      options.scenario["faults"] = {
          {{"tool", "az"}, {"match", "vm list-skus"}, {"delayMs", sizesDelayMs}},
          {{"tool", "az"},
           {"match", "vm list-sizes --location westeurope --query"},
           {"delayMs", sizesDelayMs}}};
    }
    auto started = E2ESession::Start(options);
    ASSERT_TRUE(started) << started.error().Message();
    session_ = std::move(*started);
    auto shown = session_->StartToDashboard();
    ASSERT_TRUE(shown) << shown.error().Message();
    std::string screen;
    ASSERT_TRUE(session_->WaitForText("demo-azure-1", 60s, &screen)) << screen;
    std::this_thread::sleep_for(1500ms);        // the other listings answer too
    ASSERT_TRUE(session_->SendKeys({"Down"}));  // from the header row to the box
  }
  std::string Calls() {
    auto state = session_->ReadState();
    return state ? (*state)["calls"].dump() : std::string();
  }
  static constexpr std::string_view kResizeCall = "\"vm\",\"resize\"";
  std::unique_ptr<E2ESession> session_;
};

// Esc while the sizes load closes the dialog for good: when they arrive they
// take no keys, and "Down, Enter" on the main page opens the box's details
// instead of resizing it.
TEST_F(ResizeE2ETest, EscWhileSizesLoadLeavesNothingBehind) {
  StartWithAzureBox(4000);
  std::string screen;
  ASSERT_TRUE(session_->SendKeys({"m"}));
  ASSERT_TRUE(session_->WaitForText("Loading sizes...", 10s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"Escape"}));
  ASSERT_TRUE(session_->Tmux().WaitForTextGone("Loading sizes...", 10s));
  // Let the lookup answer (list-skus, then the list-sizes fallback: both slow).
  std::this_thread::sleep_for(12s);
  ASSERT_TRUE(session_->SendKeys({"Down"}));
  ASSERT_TRUE(session_->SendKeys({"Enter"}));
  EXPECT_TRUE(session_->WaitForText("Details: demo-azure-1", 10s, &screen)) << screen;
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(Calls().find(kResizeCall), std::string::npos) << Calls();
  EXPECT_EQ(session_->Capture().value_or("").find("MUTATE"), std::string::npos);
}

// MUTATE asks first, saying that the VM restarts; Enter there is Cancel. Only
// RESIZE resizes, the box the user chose, to the size shown.
TEST_F(ResizeE2ETest, ResizeAsksFirstWithCancelFocused) {
  StartWithAzureBox(0);
  std::string screen;
  ASSERT_TRUE(session_->SendKeys({"m"}));
  ASSERT_TRUE(session_->WaitForText("New Size", 30s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"Tab", "Enter"}));  // MUTATE
  ASSERT_TRUE(session_->WaitForText("The VM restarts", 10s, &screen)) << screen;
  EXPECT_NE(screen.find("Resize demo-azure-1 to "), std::string::npos) << screen;
  ASSERT_TRUE(session_->SendKeys({"Enter"}));  // Cancel has the focus
  ASSERT_TRUE(session_->Tmux().WaitForTextGone("The VM restarts", 10s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Calls().find(kResizeCall), std::string::npos) << Calls();

  ASSERT_TRUE(session_->SendKeys({"m"}));
  ASSERT_TRUE(session_->WaitForText("New Size", 30s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"Tab", "Enter"}));
  ASSERT_TRUE(session_->WaitForText("The VM restarts", 10s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"BTab", "Enter"}));  // RESIZE
  std::string calls;
  for (int i = 0; i < 100; ++i) {
    calls = Calls();
    if (calls.find(kResizeCall) != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(calls.find("\"vm\",\"resize\",\"--resource-group\",\"rg-demo-azure-1\",\"--name\","
                       "\"demo-azure-1\",\"--size\""),
            std::string::npos)
      << calls;
}

}  // namespace
}  // namespace skerrymoor::testing
