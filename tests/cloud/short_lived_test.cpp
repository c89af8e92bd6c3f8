#include "cloud/short_lived.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "activitylog/activitylog.h"
#include "cloud/aws.h"
#include "cloud/aws_fixture.h"
#include "cloud/clock_shift.h"
#include "cloud/fake_runner.h"
#include "cloud/hetzner.h"
#include "cloud/vultr.h"

namespace skerrymoor::cloud {
namespace {

using namespace std::chrono_literals;
using testing::FakeRunner;

// Counts the tool runs and answers what it is told.
struct Tool {
  int runs = 0;
  bool answer = true;
  auto Ask() {
    return [this] {
      ++runs;
      return answer;
    };
  }
};

TEST(ShortLivedAnswerTest, KeptForAMinuteThenAskedAgain) {
  platform::FakeClock clock;
  ShortLivedAnswer kept(clock);
  Tool tool;
  tool.answer = false;  // a "no" is kept as well
  EXPECT_FALSE(kept.Get(tool.Ask()));
  tool.answer = true;
  clock.Advance(59s);
  EXPECT_FALSE(kept.Get(tool.Ask()));
  EXPECT_EQ(tool.runs, 1);
  clock.Advance(1s);
  EXPECT_TRUE(kept.Get(tool.Ask()));
  EXPECT_EQ(tool.runs, 2);
  // Cleared (a sign-in), it asks at once.
  kept.Clear();
  tool.answer = false;
  EXPECT_FALSE(kept.Get(tool.Ask()));
  EXPECT_EQ(tool.runs, 3);
}

// Answers kept together share the time of the last one taken.
TEST(ShortLivedAnswerTest, AnswersKeptTogetherShareTheirAge) {
  platform::FakeClock clock;
  ShortLivedAnswers<2> kept(clock);
  Tool first;
  Tool second;
  EXPECT_TRUE(kept.Get(0, first.Ask()));
  clock.Advance(30s);
  EXPECT_TRUE(kept.Get(1, second.Ask()));  // never asked before: runs
  clock.Advance(40s);                      // 70 s after the first answer
  EXPECT_TRUE(kept.Get(0, first.Ask()));
  EXPECT_EQ(first.runs, 1);
  clock.Advance(21s);
  EXPECT_TRUE(kept.Get(1, second.Ask()));
  EXPECT_EQ(second.runs, 2);
  kept.Clear();
  EXPECT_TRUE(kept.Get(0, first.Ask()));
  EXPECT_EQ(first.runs, 2);
}

// The adapters' own clock, left to them as the program leaves it, ages their
// answers by the time that passed, not by the computer's clock: set back an
// hour, it kept a minute-old "signed in" for an hour.
TEST(AdapterAnswerAgeTest, TheComputersClockNeitherKeepsNorDropsAnAnswer) {
  if (!testing::ClockShift::Supported()) {
    GTEST_SKIP() << "the clocks of this test program cannot be moved";
  }
  // Nothing else stamps or times anything while the clocks are moved.
  ASSERT_TRUE(activitylog::Drain(std::chrono::seconds(30)));
  struct Adapter {
    const char* name;
    FakeRunner::Args check;
    // The adapter over `runner` with every other part as the program builds it;
    // the returned check keeps it alive.
    std::function<std::function<bool()>(std::shared_ptr<FakeRunner>)> build;
  };
  const Adapter adapters[] = {
      {"aws",
       {"sts", "get-caller-identity", "--output", "json"},
       [](std::shared_ptr<FakeRunner> runner) -> std::function<bool()> {
         std::shared_ptr<AWSProvider> aws = NewAWSProviderWith(nullptr, testing::TestDeps(runner));
         return [aws] { return aws->IsAuthenticated(); };
       }},
      {"hetzner",
       {"context", "active"},
       [](std::shared_ptr<FakeRunner> runner) -> std::function<bool()> {
         auto hetzner = std::make_shared<HetznerProvider>(
             nullptr, HetznerDeps{.runner = runner, .toolInstalled = [] { return true; }});
         return [hetzner] { return hetzner->IsAvailable(); };
       }},
      {"vultr",
       {"account", "info"},
       [](std::shared_ptr<FakeRunner> runner) -> std::function<bool()> {
         auto vultr = std::make_shared<VultrProvider>(
             nullptr, VultrDeps{.runner = runner, .toolInstalled = [] { return true; }});
         return [vultr] { return vultr->IsAuthenticated(); };
       }},
  };
  struct Move {
    const char* name;
    std::chrono::seconds wall;
    std::chrono::seconds passed;
    bool asksAgain;
  };
  const Move moves[] = {
      {"a minute on, the clock set back an hour meanwhile", -1h + 61s, 61s, true},
      {"at once, the clock set forward an hour", 1h, 0s, false},
      {"half a minute on", 30s, 30s, false},
  };
  for (const Adapter& a : adapters) {
    for (const Move& m : moves) {
      SCOPED_TRACE(std::string(a.name) + ": " + m.name);
      auto runner = std::make_shared<FakeRunner>();
      runner->On(a.check, "{\"ok\": true}\n");
      std::function<bool()> signedIn = a.build(runner);
      EXPECT_TRUE(signedIn());
      testing::ClockShift shift;
      shift.Move(m.wall, m.passed);
      EXPECT_TRUE(signedIn());
      EXPECT_EQ(runner->CountOf(a.check), m.asksAgain ? 2u : 1u);
    }
  }
}

}  // namespace
}  // namespace skerrymoor::cloud
