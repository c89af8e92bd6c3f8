// Yes/no answers about an account (signed in, usable) that cost a tool run:
// remembered for a minute, so that refreshes do not start the tool each time.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/clock.h"

namespace skerrymoor::cloud {

inline constexpr auto kShortLivedAge = std::chrono::seconds(60);

// The clock the adapters age their answers by unless given another: it reads
// the wall time of its first use plus the time passed since on the steady
// clock, so setting the computer's clock neither keeps an old answer nor drops
// a fresh one. Any thread.
class MonotonicClock final : public platform::Clock {
 public:
  platform::TimePoint Now() const override {
    return wallAtStart_ + std::chrono::duration_cast<platform::TimePoint::duration>(
                              std::chrono::steady_clock::now() - steadyAtStart_);
  }

 private:
  const platform::TimePoint wallAtStart_ = std::chrono::system_clock::now();
  const std::chrono::steady_clock::time_point steadyAtStart_ = std::chrono::steady_clock::now();
};

inline const platform::Clock& SteadyClock() {
  static const MonotonicClock clock;
  return clock;
}

// N answers kept together: they share the time of the last one taken, so
// asking for one keeps the others as long. Any thread.
template <size_t N = 1>
class ShortLivedAnswers {
 public:
  explicit ShortLivedAnswers(const platform::Clock& clock) : clock_(clock) {}

  // Answer `which` while the kept answers are younger than kShortLivedAge;
  // otherwise `ask()`, kept with the time it returned. The lock is not held
  // while asking: callers who ask at the same time each run the tool, and
  // the last answer stays.
  template <typename Ask>
  bool Get(size_t which, Ask&& ask) {
    {
      std::lock_guard lock(mu_);
      if (answers_[which] && clock_.Now() - takenAt_ < kShortLivedAge) {
        return *answers_[which];
      }
    }
    const bool answer = ask();
    std::lock_guard lock(mu_);
    answers_[which] = answer;
    takenAt_ = clock_.Now();
    return answer;
  }

  // Every kept answer is forgotten (after a sign-in).
  void Clear() {
    std::lock_guard lock(mu_);
    answers_ = {};
  }

 private:
  const platform::Clock& clock_;
  std::mutex mu_;
  std::array<std::optional<bool>, N> answers_{};
  platform::TimePoint takenAt_{};
};

// One such answer.
class ShortLivedAnswer {
 public:
  explicit ShortLivedAnswer(const platform::Clock& clock) : answers_(clock) {}
  template <typename Ask>
  bool Get(Ask&& ask) {
    return answers_.Get(0, std::forward<Ask>(ask));
  }
  void Clear() { answers_.Clear(); }

 private:
  ShortLivedAnswers<1> answers_;
};

}  // namespace skerrymoor::cloud
