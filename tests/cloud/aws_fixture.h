// Fakes shared by the AWS adapter tests: scripted console input, an HTTP
// client, an `aws login` child and a sequenced runner.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "cloud/aws.h"
#include "cloud/aws_login.h"
#include "common/strings.h"
#include "platform/clock.h"

namespace skerrymoor::cloud::testing {

// Console input arriving in pastes: each Push is one burst whose bytes sit in
// the buffer together (what in_avail sees); reads block until the next burst
// or Close.
class ScriptedInput : public std::streambuf {
 public:
  void Push(std::string burst) {
    {
      std::lock_guard lock(mu_);
      bursts_.push_back(std::move(burst));
    }
    cv_.notify_all();
  }
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // Blocks until a reader is waiting for input that has not come.
  void WaitUntilReading() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_; });
  }

 protected:
  int_type underflow() override {
    std::unique_lock lock(mu_);
    waiting_ = bursts_.empty() && !closed_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !bursts_.empty() || closed_; });
    waiting_ = false;
    if (bursts_.empty()) {
      return traits_type::eof();
    }
    current_ = std::move(bursts_.front());
    bursts_.pop_front();
    if (current_.empty()) {
      return traits_type::eof();
    }
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> bursts_;
  std::string current_;
  bool closed_ = false;
  bool waiting_ = false;
};

// Records every request; answers with a fixed status or error.
class FakeHttp : public platform::HttpClient {
 public:
  common::Result<platform::HttpResponse> Get(const platform::HttpRequest& request) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu);
      requests.push_back(request);
      hook = onRequest;
    }
    if (hook) {
      hook();
    }
    if (error) {
      return std::unexpected(*error);
    }
    return platform::HttpResponse{status, "body"};
  }
  std::vector<platform::HttpRequest> Requests() {
    std::lock_guard lock(mu);
    return requests;
  }

  std::mutex mu;
  std::vector<platform::HttpRequest> requests;
  int status = 200;
  std::optional<common::Error> error;
  std::function<void()> onRequest;
};

// An `aws login` child driven by the test.
class FakeLoginChild : public LoginChild {
 public:
  explicit FakeLoginChild(std::function<void(bool, std::string_view)> onOutput)
      : onOutput_(std::move(onOutput)) {}
  common::Result<platform::ProcessResult> Wait() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return exitCode_.has_value() || killed_; });
    platform::ProcessResult r;
    if (exitCode_) {
      r.exitCode = *exitCode_;
    } else {
      r.cancelled = true;
      r.exitCode = 137;
    }
    return r;
  }
  void Kill() override {
    {
      std::lock_guard lock(mu_);
      killed_ = true;
    }
    cv_.notify_all();
  }
  // Like the real child, output reaches the reader before Wait() returns.
  void Emit(bool fromStderr, std::string_view bytes) {
    std::lock_guard lock(mu_);
    if (!exitCode_ && !killed_) {
      onOutput_(fromStderr, bytes);
    }
  }
  void Exit(int code) {
    {
      std::lock_guard lock(mu_);
      exitCode_ = code;
    }
    cv_.notify_all();
  }
  bool Killed() {
    std::lock_guard lock(mu_);
    return killed_;
  }
  // Blocks until killed or exited.
  void WaitForEnd() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return exitCode_.has_value() || killed_; });
  }

 private:
  std::function<void(bool, std::string_view)> onOutput_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<int> exitCode_;
  bool killed_ = false;
};

// Answers by exact argument list from a queue per list: each answer serves
// until a later one for the same list exists and it has served once (so both
// "answer A, then B" set up front and "call, then re-answer" read naturally).
// Unknown lists fail the test. Thread-safe.
class SequenceRunner : public CommandRunner {
 public:
  void Then(std::vector<std::string> args, std::string output, bool ok = true) {
    std::lock_guard lock(mu_);
    answers_[args].push_back({std::move(output), ok, false});
  }
  CommandResult Run(const std::vector<std::string>& args) override {
    std::lock_guard lock(mu_);
    calls_.push_back(args);
    auto it = answers_.find(args);
    if (it == answers_.end() || it->second.empty()) {
      ADD_FAILURE() << "unexpected aws call: " << common::Join(args, " ");
      return {"", common::Error("unexpected call")};
    }
    auto& queue = it->second;
    while (queue.size() > 1 && queue.front().used) {
      queue.pop_front();
    }
    Answer& answer = queue.front();
    answer.used = true;
    if (answer.ok) {
      return {answer.output, std::nullopt};
    }
    return {answer.output, common::Error("exit status 255", &common::kExitStatus)};
  }
  std::vector<std::vector<std::string>> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  size_t CountOf(const std::vector<std::string>& args) {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), args));
  }

 private:
  struct Answer {
    std::string output;
    bool ok;
    bool used;
  };
  std::mutex mu_;
  std::map<std::vector<std::string>, std::deque<Answer>> answers_;
  std::vector<std::vector<std::string>> calls_;
};

// A locator that names every region after itself, so tests see it was asked.
inline RegionPlace TestPlace(db::DB*, std::string_view cloud, std::string_view id,
                             std::string_view name) {
  EXPECT_EQ(cloud, "aws");
  EXPECT_EQ(id, name);
  return RegionPlace{"City of " + std::string(id), 1.5, 2.5};
}

// Deps with fakes everywhere the adapter could reach the real world.
inline AWSProviderDeps TestDeps(std::shared_ptr<CommandRunner> runner,
                                const platform::Clock* clock = nullptr) {
  AWSProviderDeps deps;
  deps.runner = std::move(runner);
  deps.clock = clock;
  deps.toolInstalled = [] { return true; };
  deps.getEnv = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  deps.configDir = []() -> common::Result<std::filesystem::path> {
    return common::Fail("no config dir in this test");
  };
  deps.locate = TestPlace;
  static std::istringstream noInput;
  static std::ostringstream sink;
  deps.login.in = &noInput;
  deps.login.out = &sink;
  deps.login.err = &sink;
  deps.login.runProcess = [](const platform::ProcessOptions& o)
      -> common::Result<platform::ProcessResult> {
    ADD_FAILURE() << "unexpected process: " << common::Join(o.argv, " ");
    return common::Fail("unexpected process");
  };
  deps.login.startLoginChild = [](const platform::ProcessOptions&,
                                  std::function<void(bool, std::string_view)>)
      -> common::Result<std::unique_ptr<LoginChild>> {
    ADD_FAILURE() << "unexpected aws login";
    return common::Fail("unexpected aws login");
  };
  deps.login.watchInterrupt = []() -> std::unique_ptr<InterruptWatch> { return nullptr; };
  deps.login.http = std::make_shared<FakeHttp>();
  return deps;
}

}  // namespace skerrymoor::cloud::testing
