/*
 * Tests RunStartupSequence end to end with fake provider hooks and installers, scripted standard
 * input and captured output. APPDATA points at a temporary folder, so remembered skip flags are
 * written there. Run fills StartupDeps for the five providers (prompt order AWS, Azure, Google
 * Cloud, Hetzner, Vultr), lets a test adjust them, runs the sequence and returns everything
 * printed. Because the fakes live in the fixture, state such as installed or signedIn carries over
 * between Run calls in one test. The tests end with unit checks of the prompts, ShortDetail and
 * CheckProvider.
 */
#include "startup/sequence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/env.h"
#include "platform/files.h"
#include "startup/settings.h"

namespace skerrymoor::startup {
namespace {

// A provider whose answers the test sets; counts sign-ins.
struct FakeProvider {
  // installed, signedIn and detail are what the hooks report. signIns counts Authenticate calls
  // and afterSignIns counts AfterSignIn calls.
  bool installed = true;
  bool signedIn = true;
  std::string detail;
  bool signInSucceeds = true;
  int signIns = 0;
  int afterSignIns = 0;

  // Every hook captures this, so the FakeProvider must outlive any call to them. A successful
  // Authenticate sets signedIn, so later checks report the provider online.
  ProviderHooks Hooks() {
    ProviderHooks h;
    h.IsInstalled = [this] { return installed; };
    h.IsSignedIn = [this] { return signedIn; };
    h.Detail = [this] { return detail; };
    h.Authenticate = [this]() -> common::Status {
      ++signIns;
      if (!signInSucceeds) {
        return common::Fail("login cancelled");
      }
      signedIn = true;
      return common::Ok();
    };
    h.AfterSignIn = [this] { ++afterSignIns; };
    return h;
  }
};

class SequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::Create("skerrymoor-startup-test-");
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    appdata_.emplace("APPDATA", dir_->Path().string());
  }

  // An installer marks its fake as installed only when installSucceeds_ holds. animate is off so
  // spinners print their final lines once. adjust runs last so it can replace anything set here.
  std::string Run(const std::string& input,
                  const std::function<void(StartupDeps&)>& adjust = nullptr) {
    StartupDeps deps;
    for (size_t i = 0; i < kProviderCount; ++i) {
      deps.providers[i] = fakes_[i].Hooks();
      // i is captured by value so each installer keeps its own provider index after the loop moves
      // on.
      deps.installers[i] = [this, i]() -> common::Status {
        ++installs_[i];
        if (!installSucceeds_) {
          return common::Fail("please install it by hand");
        }
        fakes_[i].installed = true;
        return common::Ok();
      };
    }
    std::istringstream in(input);
    std::ostringstream out;
    deps.in = &in;
    deps.out = &out;
    deps.animate = false;
    if (adjust) {
      adjust(deps);
    }
    RunStartupSequence(deps);
    return out.str();
  }

  void NoneInstalled() {
    for (auto& f : fakes_) {
      f.installed = false;
      f.signedIn = false;
    }
  }

  // Restarts one byte after each match, so overlapping occurrences are counted as well.
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
      ++n;
    }
    return n;
  }

  std::optional<platform::TempDir> dir_;
  std::optional<platform::ScopedEnv> appdata_;
  std::array<FakeProvider, kProviderCount> fakes_;
  std::array<int, kProviderCount> installs_{};
  bool installSucceeds_ = true;
};

// 10 online marks are 5 providers in each of the two tables, Cloud Providers and Final Status.
// Updated Status is absent because nothing was installed.
TEST_F(SequenceTest, AllOnlineAsksNothingAndEndsWithTheBanner) {
  fakes_[1].detail = "Pay-As-You-Go";
  std::string out = Run("");
  EXPECT_EQ(Count(out, "Would you like"), 0u);
  EXPECT_EQ(Count(out, "check complete"), 5u);
  EXPECT_NE(out.find("─── Cloud Providers ───"), std::string::npos);
  EXPECT_NE(out.find("─── Final Status ───"), std::string::npos);
  EXPECT_EQ(out.find("Updated Status"), std::string::npos);
  EXPECT_EQ(Count(out, "\033[32monline\033[0m"), 10u);
  EXPECT_NE(out.find("online\033[0m \033[90m(Pay-As-You-Go)\033[0m"), std::string::npos);
  EXPECT_TRUE(out.ends_with("\n\033[1;32m  Market is live. Launching SKERRYMOOR...\033[0m\n\n"));
}

// A tool that never answers its sign-in check (a hung `vultr-cli account
// info`) held the start-up until Ctrl+C: it shows as timed out instead, and
// the start-up goes on with the others.
TEST_F(SequenceTest, AHungCheckShowsTimedOutAndTheStartUpGoesOn) {
  // Shared with the checks, which outlive the sequence until released.
  struct Hang {
    // running counts checks blocked in the wait, so the test can wait until every one has left
    // before the fixture is torn down.
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    int running = 0;
  };
  // Shared ownership keeps Hang alive for the check thread, which can outlive this test's Run
  // call.
  auto hang = std::make_shared<Hang>();
  std::string out = Run("", [&](StartupDeps& deps) {
    // Vultr's sign-in check blocks until released, longer than the 300 ms limit, so the sequence
    // must report it as timed out and move on.
    deps.checkLimit = std::chrono::milliseconds(300);
    deps.providers[4]->IsSignedIn = [hang] {
      std::unique_lock lock(hang->mu);
      ++hang->running;
      hang->cv.wait(lock, [&] { return hang->released; });
      --hang->running;
      hang->cv.notify_all();
      return true;
    };
    // What the check calls after the hang touches nothing of the fixture.
    deps.providers[4]->Detail = [] { return std::string(); };
  });
  EXPECT_NE(out.find("Vultr check timed out"), std::string::npos) << out;
  EXPECT_EQ(Count(out, "check complete"), 4u) << out;
  EXPECT_EQ(Count(out, "\033[33mtimed out\033[0m"), 2u) << out;  // both status tables
  // 8 is four online providers times the two status tables.
  EXPECT_EQ(Count(out, "\033[32monline\033[0m"), 8u) << out;
  EXPECT_EQ(Count(out, "Would you like"), 0u) << out;
  EXPECT_TRUE(out.ends_with("Market is live. Launching SKERRYMOOR...\033[0m\n\n")) << out;

  std::unique_lock lock(hang->mu);
  hang->released = true;
  hang->cv.notify_all();
  // Releases the blocked check and waits until it has returned, so no thread is still inside the
  // hook when the fixture is destroyed.
  hang->cv.wait(lock, [&] { return hang->running == 0; });
}

TEST_F(SequenceTest, NoneInstalledOffersAllFiveAndRemembersDontAskAgain) {
  NoneInstalled();
  // The answers are "d" for AWS, "n" for Azure, "no" for Google Cloud, "yep" for Hetzner (not a
  // yes) and an empty line for Vultr. Nothing is installed and only AWS's don't-ask flag is saved.
  std::string out = Run("d\nn\nno\nyep\n\n");
  size_t last = 0;
  for (const char* name : {"AWS", "Azure", "Google Cloud", "Hetzner", "Vultr"}) {
    size_t pos = out.find(std::string("Would you like to install ") + name + " CLI?");
    ASSERT_NE(pos, std::string::npos) << name;
    EXPECT_GT(pos, last) << name;
    last = pos;
  }
  EXPECT_EQ(installs_, (std::array<int, 5>{0, 0, 0, 0, 0}));
  EXPECT_TRUE(LoadSettings().settings.SkipAWSInstall);
  EXPECT_FALSE(LoadSettings().settings.SkipAzureInstall);
  auto file = platform::ReadFile(dir_->Path() / "vexholt" / "skerrymoor" / "settings.json");
  ASSERT_TRUE(file);
  EXPECT_NE(file->find("\"skip_aws_install\": true"), std::string::npos);

  // The second run reads the saved flag: AWS is no longer offered but the others are. End of input
  // counts as no, so the run ends with the limited-functionality warning.
  std::string again = Run("");
  EXPECT_EQ(again.find("Would you like to install AWS CLI?"), std::string::npos);
  EXPECT_NE(again.find("Would you like to install Azure CLI?"), std::string::npos);
  EXPECT_TRUE(
      again.ends_with("\n  \033[33m!\033[0m No cloud providers online. Market will have limited "
                      "functionality.\n\n"));
}

TEST_F(SequenceTest, SuccessfulInstallPrintsUpdatedStatusBeforeSignIn) {
  NoneInstalled();
  // AWS: yes (any case) -> installed but not signed in; the rest: no.
  std::string out = Run("  YES  \nn\nn\nn\nn\nn\n");
  EXPECT_EQ(installs_[0], 1);
  EXPECT_NE(out.find("\n  Installing AWS CLI...\n"), std::string::npos);
  EXPECT_NE(out.find("AWS CLI installed"), std::string::npos);
  size_t updated = out.find("─── Updated Status ───");
  size_t offer = out.find("Would you like to authenticate with AWS?");
  ASSERT_NE(updated, std::string::npos);
  ASSERT_NE(offer, std::string::npos);
  EXPECT_LT(updated, offer);
}

// The installer's error text is shown after "Installation failed: ", and no Updated Status table
// follows.
TEST_F(SequenceTest, FailedInstallReportsAndSkipsUpdatedStatus) {
  NoneInstalled();
  installSucceeds_ = false;
  std::string out = Run("y\n");
  EXPECT_NE(out.find("Installation failed: please install it by hand"), std::string::npos);
  EXPECT_EQ(out.find("Updated Status"), std::string::npos);
}

// Only Google Cloud is installed, and it is signed out. Four "n" decline the other installs and
// "y" accepts its sign-in. The onboarding line comes before the needs-authentication notice.
TEST_F(SequenceTest, OnboardingLineOnlyWhenNobodyIsOnline) {
  for (auto& f : fakes_) {
    f.installed = false;
  }
  fakes_[2].installed = true;
  fakes_[2].signedIn = false;
  std::string out = Run("n\nn\nn\nn\ny\n");
  size_t onboarding = out.find("Please sign in to at least one provider");
  size_t needs = out.find("Google Cloud needs authentication");
  ASSERT_NE(onboarding, std::string::npos);
  ASSERT_NE(needs, std::string::npos);
  EXPECT_LT(onboarding, needs);
  EXPECT_EQ(fakes_[2].signIns, 1);
  EXPECT_EQ(fakes_[2].afterSignIns, 1);
  EXPECT_NE(out.find("\n  Authenticating with Google Cloud...\n"), std::string::npos);
  EXPECT_NE(out.find("Google Cloud authenticated"), std::string::npos);
  EXPECT_TRUE(out.ends_with("Launching SKERRYMOOR...\033[0m\n\n"));

  // With another provider online, no onboarding line.
  fakes_[2].signedIn = false;
  fakes_[0].installed = true;
  fakes_[0].signedIn = true;
  out = Run("n\nn\nn\nn\n");
  EXPECT_EQ(out.find("Please sign in to at least one provider"), std::string::npos);
}

// Every provider is installed, signed out, and fails to sign in. A failed sign-in is reported and
// does not run AfterSignIn. Input ends after the first answer, so the others are never tried.
TEST_F(SequenceTest, FailedSignInIsReportedAndEndOfInputMeansNo) {
  for (auto& f : fakes_) {
    f.signedIn = false;
    f.signInSucceeds = false;
  }
  std::string out = Run("y\n");  // AWS: yes, then end of input for the rest
  EXPECT_NE(out.find("Authentication failed: login cancelled"), std::string::npos);
  EXPECT_EQ(fakes_[0].signIns, 1);
  EXPECT_EQ(fakes_[1].signIns + fakes_[2].signIns + fakes_[3].signIns + fakes_[4].signIns, 0);
  EXPECT_EQ(fakes_[0].afterSignIns, 0);
  EXPECT_NE(out.find("No cloud providers online."), std::string::npos);
}

// The cases: "y", "yes" and " Yes please" mean install; "d", "Don't" and "DONT" mean don't ask
// again; "yep", an empty line and end of input mean neither. The prompt text is the same in every
// case.
TEST(PromptTest, AnswersAreTrimmedAndCaseFolded) {
  struct Case {
    const char* input;
    bool install;
    bool dontAsk;
  };
  const Case cases[] = {
      {"y\n", true, false},    {"YES\n", true, false},   {" Yes please\n", true, false},
      {"d\n", false, true},    {"Don't\n", false, true}, {"DONT\n", false, true},
      {"yep\n", false, false}, {"\n", false, false},     {"", false, false},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    auto answer = PromptInstall("AWS", in, out);
    EXPECT_EQ(answer.install, c.install) << c.input;
    EXPECT_EQ(answer.dontAskAgain, c.dontAsk) << c.input;
    EXPECT_EQ(out.str(),
              "\n  Would you like to install AWS CLI?\n"
              "  \033[1m[Y]\033[0mes  \033[1m[N]\033[0mo  \033[1m[D]\033[0mon't ask again: ");
  }
  std::istringstream yes("Y\n");
  std::ostringstream out;
  EXPECT_TRUE(PromptAuth("Vultr", yes, out));
  EXPECT_EQ(out.str(),
            "\n  Would you like to authenticate with Vultr?\n  \033[1m[Y]\033[0mes  "
            "\033[1m[N]\033[0mo: ");
}

// Over 20 bytes the detail becomes 17 bytes plus "..."; 20 bytes pass unchanged.
TEST(ShortDetailTest, LongNamesAreCut) {
  EXPECT_EQ(ShortDetail(std::string(25, 'a')), std::string(17, 'a') + "...");
  EXPECT_EQ(ShortDetail(std::string(20, 'a')), std::string(20, 'a'));
  // A cut never splits a character: "é" is two bytes, at bytes 16 and 17.
  EXPECT_EQ(ShortDetail(std::string(16, 'a') + "\xc3\xa9xxxxx"), std::string(16, 'a') + "...");
  EXPECT_EQ(ShortDetail(std::string(15, 'a') + "\xc3\xa9xxxxx"),
            std::string(15, 'a') + "\xc3\xa9...");
}

// Control sequences in the detail a provider reports are removed before it is stored.
TEST(CheckProviderTest, DetailsFromTheProviderReachTheTerminalWithoutControls) {
  ProviderHooks hooks;
  hooks.IsInstalled = [] { return true; };
  hooks.IsSignedIn = [] { return true; };
  hooks.Detail = [] { return std::string("prod\x1b]0;owned\a\x1b[2J\rsub"); };
  auto status = CheckProvider("Azure", hooks);
  EXPECT_EQ(status.Detail, "prodsub");
}

// With no hooks at all, only the name is set and every flag is false.
TEST(CheckProviderTest, AbsentAdapterHasNoFlags) {
  auto status = CheckProvider("Hetzner", std::nullopt);
  EXPECT_EQ(status.Name, "Hetzner");
  EXPECT_FALSE(status.Installed || status.NeedsInstall || status.NeedsAuth || status.Online);
}

}  // namespace
}  // namespace skerrymoor::startup
