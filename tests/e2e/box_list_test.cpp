// The box list against the simulated tools: a failed rent's leftover row
// never reaches the provider.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/strings.h"
#include "support/e2e.h"

namespace skerrymoor::testing {
namespace {

using namespace std::chrono_literals;

class BoxListE2ETest : public ::testing::Test {
 protected:
  std::vector<std::string> CallsOf(const std::string& tool) { return session_->CallsOf(tool); }
  bool Called(const std::string& tool, const std::string& part) {
    return session_->Called(tool, part);
  }
  std::unique_ptr<E2ESession> session_;
};

// A market rent of a name that Hetzner already has fails; "d" and Enter on
// the row it leaves behind delete nothing, and the real server stays.
TEST_F(BoxListE2ETest, TheRowOfAFailedRentNeverDeletesTheServerOfTheSameName) {
  auto started = E2ESession::Start(DashboardScenario());
  ASSERT_TRUE(started) << started.error().Message();
  session_ = std::move(*started);
  auto shown = session_->StartToDashboard("demo-vultr-1");
  ASSERT_TRUE(shown) << shown.error().Message();
  ASSERT_TRUE(session_->WaitForLog("Market: Fetched ", 180s)) << session_->ActivityLog();
  std::string screen;
  ASSERT_TRUE(session_->SendKeys({"o", "/"}));
  ASSERT_TRUE(session_->SendText("cx22"));
  ASSERT_TRUE(session_->WaitForText("│cx22│", 30s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"BTab", "BTab", "Enter"}));
  ASSERT_TRUE(session_->WaitForText(" RENT cx22 from hetzner ", 10s, &screen)) << screen;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(session_->SendKeys({"BSpace"}));  // the suggested "my-box"
  }
  ASSERT_TRUE(session_->SendText("demo-hetzner-1"));
  for (int i = 0; i < 100 && !Called("hcloud", "image list"); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(session_->SendKeys({"Tab", "Tab", "Tab", "Enter"}));  // RENT
  ASSERT_TRUE(session_->WaitForText("Failed to create demo-hetzner-1", 120s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"Enter"}));  // OK
  ASSERT_TRUE(session_->Tmux().WaitForTextGone("Failed to create", 10s));
  ASSERT_TRUE(session_->WaitForText("Total Cost:", 10s, &screen)) << screen;

  // Rows: aws, azure, gcp, the real demo-hetzner-1, the failed one, vultr.
  ASSERT_TRUE(session_->SendKeys({"Down", "Down", "Down", "Down", "Down"}));
  ASSERT_TRUE(session_->SendKeys({"d"}));
  std::this_thread::sleep_for(1s);
  screen = session_->Capture().value_or("");
  EXPECT_EQ(screen.find("NUKE (delete) demo-hetzner-1"), std::string::npos) << screen;
  ASSERT_TRUE(session_->SendKeys({"Enter"}));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(session_->SendKeys({"Escape"}));
  for (const std::string& call : CallsOf("hcloud")) {
    EXPECT_FALSE(call.starts_with("server delete")) << call;
  }
  // The real server is still listed, running.
  bool listed = false;
  for (int i = 0; i < 100 && !listed; ++i) {
    screen = session_->Capture().value_or("");
    for (const std::string& line : common::Split(screen, "\n")) {
      if (line.find("demo-hetzner-1") != std::string::npos &&
          line.find("running") != std::string::npos) {
        listed = true;
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(listed) << screen;
}

}  // namespace
}  // namespace skerrymoor::testing
