// A stand-in for the provider tools: canned answers by argument list, a record
// of every call, and the peak number of calls running at once.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/runner.h"
#include "common/strings.h"

namespace skerrymoor::cloud::testing {

class FakeRunner : public CommandRunner {
 public:
  using Args = std::vector<std::string>;
  using Handler = std::function<CommandResult(const Args&)>;

  // Exact argument list -> output.
  FakeRunner& On(Args args, std::string output) {
    return Add(std::move(args), false, Ok(std::move(output)));
  }
  // Argument lists that start with `prefix` -> output.
  FakeRunner& OnPrefix(Args prefix, std::string output) {
    return Add(std::move(prefix), true, Ok(std::move(output)));
  }
  // Exact argument list -> failure with `message` (and optional output).
  FakeRunner& Fail(Args args, std::string message, std::string output = "") {
    return Add(std::move(args), false, [message, output](const Args&) {
      return CommandResult{output, common::Error(message, &common::kExitStatus)};
    });
  }
  FakeRunner& FailPrefix(Args prefix, std::string message, std::string output = "") {
    return Add(std::move(prefix), true, [message, output](const Args&) {
      return CommandResult{output, common::Error(message, &common::kExitStatus)};
    });
  }
  // Any handler, for answers that depend on the arguments or take time.
  FakeRunner& OnPrefix(Args prefix, Handler handler) {
    return Add(std::move(prefix), true, std::move(handler));
  }
  // Argument lists no rule matches: fail the test (default) or answer this.
  FakeRunner& Otherwise(Handler handler) {
    std::lock_guard lock(mu_);
    otherwise_ = std::move(handler);
    return *this;
  }
  // Every call sleeps this long first (for concurrency gates).
  FakeRunner& Delay(std::chrono::milliseconds d) {
    delay_ = d;
    return *this;
  }

  CommandResult Run(const Args& args) override {
    int now = ++running_;
    int peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
    Handler handler;
    {
      std::lock_guard lock(mu_);
      calls_.push_back(args);
      for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        if (Matches(*it, args)) {
          handler = it->handler;
          break;
        }
      }
      if (!handler) {
        handler = otherwise_;
      }
    }
    if (delay_.count() > 0) {
      std::this_thread::sleep_for(delay_);
    }
    CommandResult result;
    if (handler) {
      result = handler(args);
    } else {
      ADD_FAILURE() << "unexpected command line: " << common::Join(args, " ");
      result.error = common::Error("unexpected command line", &common::kExitStatus);
    }
    --running_;
    return result;
  }

  std::vector<Args> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  size_t CallCount() const {
    std::lock_guard lock(mu_);
    return calls_.size();
  }
  int PeakConcurrent() const { return peak_.load(); }

 private:
  struct Rule {
    Args args;
    bool prefix;
    Handler handler;
  };

  static Handler Ok(std::string output) {
    return [output = std::move(output)](const Args&) { return CommandResult{output, {}}; };
  }

  static bool Matches(const Rule& rule, const Args& args) {
    if (rule.prefix) {
      return args.size() >= rule.args.size() &&
             std::equal(rule.args.begin(), rule.args.end(), args.begin());
    }
    return args == rule.args;
  }

  FakeRunner& Add(Args args, bool prefix, Handler handler) {
    std::lock_guard lock(mu_);
    rules_.push_back({std::move(args), prefix, std::move(handler)});
    return *this;
  }

  mutable std::mutex mu_;
  std::vector<Rule> rules_;  // later rules win
  Handler otherwise_;
  std::vector<Args> calls_;
  std::chrono::milliseconds delay_{0};
  std::atomic<int> running_{0};
  std::atomic<int> peak_{0};
};

}  // namespace skerrymoor::cloud::testing
