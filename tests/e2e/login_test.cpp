// The login page as a user meets it after the first-start question: the
// provider checks run the clouds' tools, and the page shows how far they are.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"

namespace skerrymoor::testing {
namespace {

using namespace std::chrono_literals;

// A slow Azure sign-in check: the page names each cloud's result as it comes
// instead of staying blank, then hands over to the dashboard.
TEST(LoginE2ETest, ChecksShowTheirProgressAfterTheThemeQuestion) {
  auto started = E2ESession::Start(DashboardScenario());
  ASSERT_TRUE(started) << started.error().Message();
  E2ESession& session = **started;
  std::string screen;
  ASSERT_TRUE(session.WaitForText("[Y/N]:", 90s, &screen)) << screen;
  ASSERT_TRUE(session.SendText("n"));
  ASSERT_TRUE(session.SendKeys({"Enter"}));
  ASSERT_TRUE(session.WaitForText("Choose your terminal color scheme", 60s, &screen)) << screen;
  // Only the login view's check runs this command while the question waits.
  ASSERT_TRUE(session.UpdateState({{"faults",
                                    {{{"tool", "az"},
                                      {"match", "account show --query id"},
                                      {"delayMs", 4000},
                                      {"times", 1}}}}}));
  ASSERT_TRUE(session.SendKeys({"Right", "Enter"}));  // Light Mode

  ASSERT_TRUE(session.WaitForText("Checking providers...", 3s, &screen)) << screen;
  ASSERT_TRUE(session.WaitForText("AWS: ready", 3s, &screen)) << screen;
  EXPECT_NE(screen.find("Azure: checking..."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Vultr: checking..."), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Cloud-Agnostic VPS Dashboard"), std::string::npos) << screen;

  ASSERT_TRUE(session.WaitForText("Cloud-Agnostic VPS Dashboard", 30s, &screen)) << screen;
  ASSERT_TRUE(session.SendKeys({"q"}));
  EXPECT_EQ(session.WaitForExit(30s), 0) << session.Capture().value_or("");
}

}  // namespace
}  // namespace skerrymoor::testing
