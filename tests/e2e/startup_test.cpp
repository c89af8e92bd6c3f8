// The program started as a user would, against the simulated provider tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/strings.h"
#include "common/version.h"
#include "platform/files.h"
#include "support/e2e.h"

namespace skerrymoor::testing {
namespace {

using namespace std::chrono_literals;

// The console start-up as a user sees it: header, spinner lines, the five
// provider lines, the closing banner; then the SSH key question.
TEST(StartupE2ETest, ConsoleStartUpShowsEveryProviderOnline) {
  auto session = E2ESession::Start({});
  ASSERT_TRUE(session) << session.error().Message();
  std::string screen;
  ASSERT_TRUE(
      (*session)->WaitForText("Would you like to generate an SSH key? [Y/N]:", 90s, &screen))
      << screen;
  for (const char* text :
       {"SKERRYMOOR Starting Up...", "✓ AWS check complete", "✓ Azure check complete",
        "✓ Google Cloud check complete", "✓ Hetzner check complete", "✓ Vultr check complete",
        "─── Cloud Providers ───", "─── Final Status ───",
        "AWS                ✓ online (us-east-1)", "Google Cloud       ✓ online (skerrymoor-demo)",
        "Hetzner            ✓ online", "Vultr              ✓ online",
        "Market is live. Launching SKERRYMOOR...", "! No SSH key found"}) {
    EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  }
  EXPECT_EQ(screen.find("Would you like to install"), std::string::npos);
  ASSERT_TRUE((*session)->SendText("no\n"));
  // The console phase is over: the dashboard takes the screen.
  EXPECT_TRUE((*session)->WaitForText("Choose your terminal color scheme", 60s, &screen)) << screen;
}

// "Y" makes a key with ssh-keygen and registers it with Hetzner and Vultr.
TEST(StartupE2ETest, GeneratedKeyIsRegisteredWithHetznerAndVultr) {
  auto session = E2ESession::Start({});
  ASSERT_TRUE(session) << session.error().Message();
  std::string screen;
  ASSERT_TRUE((*session)->WaitForText("[Y/N]:", 90s, &screen)) << screen;
  ASSERT_TRUE((*session)->SendText("Y\n"));
  ASSERT_TRUE((*session)->WaitForText("Generated SSH key:", 60s, &screen)) << screen;
  // The key is registered before the dashboard takes the screen.
  ASSERT_TRUE((*session)->WaitForText("Choose your terminal color scheme", 60s, &screen)) << screen;
  EXPECT_TRUE(std::filesystem::exists((*session)->Home() / ".ssh" / "id_ed25519.pub"));
  auto state = (*session)->ReadState();
  ASSERT_TRUE(state) << state.error().Message();
  auto publicKey = platform::ReadFile((*session)->Home() / ".ssh" / "id_ed25519.pub");
  ASSERT_TRUE(publicKey) << publicKey.error().Message();
  const std::string key(common::TrimSpace(*publicKey));
  // Each tool's own create command, with its own flag for the key.
  const nlohmann::json wanted[] = {
      {{"tool", "hcloud"},
       {"args", {"ssh-key", "create", "--name", "skerrymoor", "--public-key", key}}},
      {{"tool", "vultr-cli"},
       {"args", {"ssh-key", "create", "--name", "skerrymoor", "--key", key, "--output", "json"}}},
  };
  const nlohmann::json& calls = (*state)["calls"];
  for (const auto& call : wanted) {
    EXPECT_EQ(std::count(calls.begin(), calls.end(), call), 1) << call.dump() << "\n"
                                                               << calls.dump();
  }
}

// Nothing signed in: the onboarding line, the sign-in offers, and the closing
// info line when nobody ends online.
TEST(StartupE2ETest, NobodySignedInGetsTheOnboardingLine) {
  E2EOptions options;
  options.scenario = {{"az", {{"signedIn", false}}},
                      {"gcloud", {{"signedIn", false}}},
                      {"aws", {{"signedIn", false}}},
                      {"hcloud", {{"activeContext", ""}}},
                      {"vultr", {{"signedIn", false}}}};
  auto session = E2ESession::Start(options);
  ASSERT_TRUE(session) << session.error().Message();
  std::string screen;
  ASSERT_TRUE((*session)->WaitForText("Would you like to authenticate with AWS?", 90s, &screen))
      << screen;
  EXPECT_NE(screen.find("Please sign in to at least one provider"), std::string::npos) << screen;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE((*session)->SendText("n\n"));
  }
  ASSERT_TRUE((*session)->WaitForText(
      "No cloud providers online. Market will have limited functionality.", 60s, &screen))
      << screen;
  ASSERT_TRUE((*session)->WaitForText("[Y/N]:", 30s, &screen)) << screen;
  ASSERT_TRUE((*session)->SendText("n\n"));
  // The dashboard follows: the theme question, then the login prompt, since
  // nobody is usable; its "Q" ends the program normally.
  ASSERT_TRUE((*session)->WaitForText("Choose your terminal color scheme", 60s, &screen)) << screen;
  ASSERT_TRUE((*session)->SendKeys({"Enter"}));
  ASSERT_TRUE((*session)->WaitForText("Press Q to quit", 60s, &screen)) << screen;
  ASSERT_TRUE((*session)->SendKeys({"Q"}));
  EXPECT_EQ((*session)->WaitForExit(60s), 0) << (*session)->Capture().value_or("");
}

// An `aws login` that completes by itself (the browser was on this machine)
// left a second reader of standard input waiting behind the paste prompt; it
// took the answer to the next question, and Hetzner stayed "needs auth".
TEST(StartupE2ETest, AnAWSSignInThatEndsByItselfLeavesTheNextAnswerToTheNextPrompt) {
  E2EOptions options;
  // The login prints its address, reads nothing, and succeeds a second later.
  options.scenario = {
      {"aws", {{"signedIn", false}, {"configRegion", "us-east-1"}, {"loginWaitMs", 1000}}},
      {"hcloud", {{"activeContext", ""}}}};
  auto session = E2ESession::Start(options);
  ASSERT_TRUE(session) << session.error().Message();
  std::string screen;
  ASSERT_TRUE((*session)->WaitForText("Would you like to authenticate with AWS?", 90s, &screen))
      << screen;
  ASSERT_TRUE((*session)->SendText("y\n"));
  ASSERT_TRUE((*session)->WaitForText("[+] AWS login successful!", 60s, &screen)) << screen;
  ASSERT_TRUE((*session)->WaitForText("Would you like to authenticate with Hetzner?", 60s, &screen))
      << screen;
  ASSERT_TRUE((*session)->SendText("y\n"));
  ASSERT_TRUE((*session)->WaitForText("(y/n)", 30s, &screen)) << screen;
}

// A failing `hcloud context create` printed its output raw: it set the
// terminal's title, cleared the screen and left a green "token accepted".
TEST(StartupE2ETest, AFailingSignInsOutputReachesTheConsoleCleaned) {
  E2EOptions options;
  options.scenario = {{"hcloud", {{"activeContext", ""}}},
                      {"faults",
                       {{{"tool", "hcloud"},
                         {"match", "context create"},
                         {"exitCode", 1},
                         {"stdout", "\x1b]0;pwned\x07\x1b[2J\x1b[32mtoken accepted\x1b[0m\n"}}}}};
  auto session = E2ESession::Start(options);
  ASSERT_TRUE(session) << session.error().Message();
  std::string screen;
  ASSERT_TRUE((*session)->WaitForText("Would you like to authenticate with Hetzner?", 90s, &screen))
      << screen;
  ASSERT_TRUE((*session)->SendText("y\n"));
  ASSERT_TRUE((*session)->WaitForText("(y/n)", 30s, &screen)) << screen;
  ASSERT_TRUE((*session)->SendText("n\n"));
  ASSERT_TRUE((*session)->WaitForText("Enter a name for this context", 30s, &screen)) << screen;
  ASSERT_TRUE((*session)->SendText("\n"));
  ASSERT_TRUE((*session)->WaitForText("Paste your Hetzner API token:", 30s, &screen)) << screen;
  ASSERT_TRUE((*session)->SendText(std::string(64, 'T') + "\n"));
  ASSERT_TRUE((*session)->WaitForText("Authentication failed:", 60s, &screen)) << screen;
  // The tool's words are there, its sequences are not: the screen was not
  // cleared (the prompts before it are still up), the title is not the
  // tool's, and the line is not green.
  EXPECT_NE(screen.find("token accepted"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Would you like to authenticate with Hetzner?"), std::string::npos)
      << screen;
  EXPECT_NE((*session)->Tmux().Display("#{pane_title}").value_or(""), "pwned");
  std::string styled = (*session)->Capture(/*withEscapes=*/true).value_or("");
  size_t at = styled.find("token accepted");
  ASSERT_NE(at, std::string::npos) << styled;
  size_t lineStart = styled.rfind('\n', at);
  EXPECT_EQ(styled.substr(lineStart + 1, at - lineStart - 1).find("\x1b[32m"), std::string::npos)
      << styled.substr(lineStart + 1, at - lineStart + 20);
}

// A start-up check whose tool never answers (a hung `vultr-cli account
// info`) held the program until Ctrl+C: it shows as timed out, the rest goes on.
TEST(StartupE2ETest, AHungCheckTimesOutAndTheStartUpGoesOn) {
  E2EOptions options;
  options.scenario = {
      {"faults", {{{"tool", "vultr-cli"}, {"match", "account info"}, {"delayMs", 600000}}}}};
  auto session = E2ESession::Start(options);
  ASSERT_TRUE(session) << session.error().Message();
  std::string screen;
  ASSERT_TRUE((*session)->WaitForText("[Y/N]:", 180s, &screen)) << screen;
  EXPECT_NE(screen.find("Vultr check timed out"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Vultr              ! timed out"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Hetzner            ✓ online"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Market is live. Launching SKERRYMOOR..."), std::string::npos) << screen;
}

TEST(StartupE2ETest, VersionQueryPrintsTheVersion) {
  E2EOptions options;
  options.args = {"--version"};
  auto session = E2ESession::Start(options);
  ASSERT_TRUE(session) << session.error().Message();
  std::string screen;
  EXPECT_TRUE((*session)->WaitForText(skerrymoor::common::kVersion, 60s, &screen)) << screen;
  EXPECT_EQ((*session)->WaitForExit(60s), 0);
}

// The runner's own set-up: only the chosen simulated tools are found, they
// share one state file, and the test can read back what was run.
TEST(StartupE2ETest, ProgramSeesOnlyTheChosenSimulatedTools) {
  E2EOptions options;
  options.program = "/bin/sh";
  options.tools = {"az", "vultr-cli"};
  options.scenario = {{"az", {{"currentSubscription", "5b1e6d1c-0000-4000-8000-000000000002"}}}};
  options.args = {
      "-c",
      "az account show --query name -o tsv; vultr-cli account info >/dev/null && echo vultr-ok; "
      "command -v hcloud || echo no-hcloud; echo HOME=$HOME; "
      "case \":$PATH:\" in *:/usr/bin:*|*:/bin:*) echo system-folder;; esac; echo finished"};
  auto session = E2ESession::Start(options);
  ASSERT_TRUE(session) << session.error().Message();
  std::string screen;
  ASSERT_TRUE((*session)->WaitForText("finished", 60s, &screen)) << screen;
  EXPECT_NE(screen.find("Simulated Visual Studio Enterprise"), std::string::npos) << screen;
  EXPECT_NE(screen.find("vultr-ok"), std::string::npos) << screen;
  EXPECT_NE(screen.find("no-hcloud"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("system-folder"), std::string::npos) << screen;
  EXPECT_NE(screen.find("HOME=" + (*session)->Home().string()), std::string::npos) << screen;

  auto state = (*session)->ReadState();
  ASSERT_TRUE(state) << state.error().Message();
  ASSERT_EQ((*state)["calls"].size(), 2u);
  EXPECT_EQ((*state)["calls"][1]["tool"], "vultr-cli");

  ASSERT_TRUE((*session)->UpdateState({{"az", {{"signedIn", false}}}}));
  EXPECT_EQ((*session)->ReadState()->at("az")["signedIn"], false);
  EXPECT_EQ((*session)->ReadState()->at("az")["currentSubscription"],
            "5b1e6d1c-0000-4000-8000-000000000002");
}

}  // namespace
}  // namespace skerrymoor::testing
