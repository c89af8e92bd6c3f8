// A stand-in for the provider tools: canned answers by argument list (fixed,
// or a sequence that changes between calls), a record of every call, and the
// peak number of calls running at once. Any thread may call it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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
  // Exact argument list -> answers in turn: each answer serves until a later one
  // for the same list exists and it has served once, so both "answer A, then B"
  // set up front and "call, then re-answer" read naturally. A failing answer
  // (`ok` false) carries `output` and exit status 255.
  FakeRunner& Then(Args args, std::string output, bool ok = true) {
    Handler handler = ok ? Ok(std::move(output)) : [output](const Args&) {
      return CommandResult{output, common::Error("exit status 255", &common::kExitStatus)};
    };
    std::lock_guard lock(mu_);
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
      if (!it->prefix && it->args == args) {
        if (!it->sequence.empty()) {
          it->sequence.push_back({std::move(handler), false});
          return *this;
        }
        break;
      }
    }
    rules_.push_back({std::move(args), false, nullptr, {{std::move(handler), false}}});
    return *this;
  }
  // Argument lists that start with `prefix` wait inside until `width` of them
  // are inside together or `calls` of them have begun, then answer `output`.
  // With PeakConcurrent() this shows a limit on parallel calls without relying
  // on timing: a working limit never reaches the safety wait.
  FakeRunner& OnPrefixGated(Args prefix, std::string output, int width, int calls) {
    auto gate = std::make_shared<Gate>();
    return OnPrefix(std::move(prefix), [gate, output, width, calls](const Args&) {
      std::unique_lock lock(gate->mu);
      ++gate->started;
      ++gate->inside;
      gate->cv.notify_all();
      gate->cv.wait_for(lock, std::chrono::seconds(20),
                        [&] { return gate->inside >= width || gate->started == calls; });
      --gate->inside;
      return CommandResult{output, {}};
    });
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
          handler = it->sequence.empty() ? it->handler : Next(it->sequence);
          break;
        }
      }
      if (!handler) {
        handler = otherwise_;
      }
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

  // Secret-mode calls are answered like any other and also recorded here.
  CommandResult RunSecret(const Args& args) override {
    {
      std::lock_guard lock(mu_);
      secretCalls_.push_back(args);
    }
    return Run(args);
  }
  std::vector<Args> SecretCalls() const {
    std::lock_guard lock(mu_);
    return secretCalls_;
  }

  std::vector<Args> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  size_t CallCount() const {
    std::lock_guard lock(mu_);
    return calls_.size();
  }
  // How many calls had exactly this argument list.
  size_t CountOf(const Args& args) const {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), args));
  }
  int PeakConcurrent() const { return peak_.load(); }

 private:
  struct Step {
    Handler handler;
    bool used;
  };
  struct Rule {
    Args args;
    bool prefix;
    Handler handler;
    std::deque<Step> sequence;  // answers in turn instead of `handler`
  };
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    int inside = 0;
  };

  // The sequence's current answer; the caller holds mu_.
  static Handler Next(std::deque<Step>& sequence) {
    while (sequence.size() > 1 && sequence.front().used) {
      sequence.pop_front();
    }
    sequence.front().used = true;
    return sequence.front().handler;
  }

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
    rules_.push_back({std::move(args), prefix, std::move(handler), {}});
    return *this;
  }

  mutable std::mutex mu_;
  std::vector<Rule> rules_;  // later rules win
  Handler otherwise_;
  std::vector<Args> calls_;
  std::vector<Args> secretCalls_;
  std::atomic<int> running_{0};
  std::atomic<int> peak_{0};
};

}  // namespace skerrymoor::cloud::testing
