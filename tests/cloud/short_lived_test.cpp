#include "cloud/short_lived.h"

#include <gtest/gtest.h>

namespace skerrymoor::cloud {
namespace {

using namespace std::chrono_literals;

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

}  // namespace
}  // namespace skerrymoor::cloud
