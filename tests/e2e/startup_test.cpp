// The program started as a user would, against the simulated provider tools.
#include <gtest/gtest.h>

#include "support/e2e.h"

namespace skerrymoor::testing {
namespace {

using namespace std::chrono_literals;

TEST(StartupE2ETest, ProgramRunsToItsEndAgainstTheSimulatedClouds) {
  auto session = E2ESession::Start({});
  ASSERT_TRUE(session) << session.error().Message();
  auto status = (*session)->WaitForExit(60s);
  ASSERT_TRUE(status.has_value()) << (*session)->Capture().value_or("");
  EXPECT_EQ(*status, 0);
}

TEST(StartupE2ETest, VersionQueryPrintsTheVersion) {
  E2EOptions options;
  options.args = {"--version"};
  auto session = E2ESession::Start(options);
  ASSERT_TRUE(session) << session.error().Message();
  std::string screen;
  EXPECT_TRUE((*session)->WaitForText("v4.1.1", 60s, &screen)) << screen;
  EXPECT_EQ((*session)->WaitForExit(60s), 0);
}

// The runner's own set-up: only the chosen simulated tools are found, they
// share one state file, and the test can read back what was run.
TEST(StartupE2ETest, ProgramSeesOnlyTheChosenSimulatedTools) {
  E2EOptions options;
  options.program = "/bin/sh";
  options.tools = {"az", "vultr-cli"};
  options.scenario = {{"az", {{"currentSubscription", "5b1e6d1c-0000-4000-8000-000000000002"}}}};
  options.args = {"-c",
                  "az account show --query name -o tsv; vultr-cli account info >/dev/null && echo vultr-ok; "
                  "command -v hcloud || echo no-hcloud; echo HOME=$HOME; echo finished"};
  auto session = E2ESession::Start(options);
  ASSERT_TRUE(session) << session.error().Message();
  std::string screen;
  ASSERT_TRUE((*session)->WaitForText("finished", 60s, &screen)) << screen;
  EXPECT_NE(screen.find("Simulated Visual Studio Enterprise"), std::string::npos) << screen;
  EXPECT_NE(screen.find("vultr-ok"), std::string::npos) << screen;
  EXPECT_NE(screen.find("no-hcloud"), std::string::npos) << screen;
  EXPECT_NE(screen.find("HOME=" + (*session)->Home().string()), std::string::npos) << screen;

  auto state = (*session)->ReadState();
  ASSERT_TRUE(state) << state.error().Message();
  ASSERT_EQ((*state)["calls"].size(), 2u);
  EXPECT_EQ((*state)["calls"][1]["tool"], "vultr-cli");

  ASSERT_TRUE((*session)->UpdateState({{"az", {{"signedIn", false}}}}));
  EXPECT_EQ((*session)->ReadState()->at("az")["signedIn"], false);
  EXPECT_EQ((*session)->ReadState()->at("az")["currentSubscription"], "5b1e6d1c-0000-4000-8000-000000000002");
}

}  // namespace
}  // namespace skerrymoor::testing
