// The dashboard's own pages as a user meets them: the activity-log panel
// follows the day's log, and the help page opens and closes.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"

namespace skerrymoor::testing {
namespace {

using namespace std::chrono_literals;

class ViewsE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    E2EOptions options;
    options.systemPath = false;
    options.cols = 140;
    options.rows = 45;
    options.scenario = {{"settleListings", 0}};
    auto started = E2ESession::Start(options);
    ASSERT_TRUE(started) << started.error().Message();
    session_ = std::move(*started);
    std::string screen;
    ASSERT_TRUE(session_->WaitForText("[Y/N]:", 90s, &screen)) << screen;
    ASSERT_TRUE(session_->SendText("n\n"));
    ASSERT_TRUE(session_->WaitForText("Choose your terminal color scheme", 60s, &screen)) << screen;
    ASSERT_TRUE(session_->SendKeys({"Enter"}));
    ASSERT_TRUE(session_->WaitForText("demo-hetzner-1", 60s, &screen)) << screen;
  }

  std::unique_ptr<E2ESession> session_;
};

// A line logged while the dashboard runs (the adapter's record of a power
// action) appears in the panel; the panel polls once a second.
TEST_F(ViewsE2ETest, LogPanelShowsALineLoggedAfterStart) {
  std::string screen = session_->Capture().value_or("");
  ASSERT_EQ(screen.find("PowerOff name=demo-hetzner-1"), std::string::npos) << screen;
  // The Hetzner box is the selected row's neighbour in any arrival order:
  // walk down until its row is selected and open the power question on it.
  bool asked = false;
  for (int i = 0; i < 6 && !asked; ++i) {
    ASSERT_TRUE(session_->SendKeys({"Down", "p"}));
    asked = session_->WaitForText("Do you want to Stop demo-hetzner-1?", 2s, &screen);
    if (!asked && screen.find("Do you want to") != std::string::npos) {
      ASSERT_TRUE(session_->SendKeys({"Escape"}));
      ASSERT_TRUE(session_->Tmux().WaitForTextGone("Do you want to", 5s));
    }
  }
  ASSERT_TRUE(asked) << screen;
  ASSERT_TRUE(session_->SendKeys({"Enter"}));
  EXPECT_TRUE(session_->WaitForText("[HETZNER] PowerOff name=demo-hetzner-1", 15s, &screen))
      << screen;
}

TEST_F(ViewsE2ETest, QuestionMarkOpensHelpEscClosesIt) {
  std::string screen;
  ASSERT_TRUE(session_->SendKeys({"?"}));
  ASSERT_TRUE(session_->WaitForText("SKERRYMOOR - Keyboard Shortcuts", 10s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"Escape"}));
  ASSERT_TRUE(session_->Tmux().WaitForTextGone("SKERRYMOOR - Keyboard Shortcuts", 10s))
      << session_->Capture().value_or("");
  EXPECT_TRUE(session_->WaitForText("Total Cost:", 5s, &screen)) << screen;
}

}  // namespace
}  // namespace skerrymoor::testing
