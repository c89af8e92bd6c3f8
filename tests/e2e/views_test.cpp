// The dashboard's own pages as a user meets them: the help page opens and
// closes.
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
    auto shown = session_->StartToDashboard("demo-hetzner-1");
    ASSERT_TRUE(shown) << shown.error().Message();
  }

  std::unique_ptr<E2ESession> session_;
};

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
