// The set-up shared by the AWS adapter tests: scripted console input, an
// `aws login` child, deps with fakes everywhere, a provider over a FakeRunner,
// and the argument lists more than one test file expects.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cloud/aws.h"
#include "cloud/aws_catalog.h"
#include "cloud/aws_login.h"
#include "cloud/fake_http.h"
#include "cloud/fake_runner.h"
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

// A locator that names every region after itself, so tests see it was asked.
inline RegionPlace TestPlace(db::DB*, std::string_view cloud, std::string_view id,
                             std::string_view name) {
  EXPECT_EQ(cloud, "aws");
  EXPECT_EQ(id, name);
  return RegionPlace{"City of " + std::string(id), 1.5, 2.5};
}

// Deps with fakes everywhere the adapter could reach the real world.
inline AWSDeps TestDeps(std::shared_ptr<CommandRunner> runner,
                        const platform::Clock* clock = nullptr) {
  AWSDeps deps;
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
  deps.login.runProcess =
      [](const platform::ProcessOptions& o) -> common::Result<platform::ProcessResult> {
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
  auto http = std::make_shared<FakeHttpClient>();
  http->Answer(200, "body");
  deps.login.http = http;
  return deps;
}

// A provider without a store over a fresh FakeRunner.
class AWSProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner = std::make_shared<FakeRunner>();
    provider = NewAWSProviderWith(nullptr, TestDeps(runner));
  }
  void TearDown() override { provider->WaitForBackgroundTasks(); }
  // A fresh runner and provider, for table cases that must not share memory.
  void Restart() {
    provider->WaitForBackgroundTasks();
    SetUp();
  }

  std::shared_ptr<FakeRunner> runner;
  std::unique_ptr<AWSProvider> provider;
};

using AWSArgs = std::vector<std::string>;

inline const AWSArgs kSTSCall = {"sts", "get-caller-identity", "--output", "json"};

inline AWSArgs PricingCall(const std::string& location) {
  return {"pricing",
          "get-products",
          "--service-code",
          "AmazonEC2",
          "--filters",
          "Type=TERM_MATCH,Field=location,Value=" + location,
          "Type=TERM_MATCH,Field=operatingSystem,Value=Linux",
          "Type=TERM_MATCH,Field=tenancy,Value=Shared",
          "Type=TERM_MATCH,Field=capacitystatus,Value=Used",
          "Type=TERM_MATCH,Field=preInstalledSw,Value=NA",
          "--region",
          "us-east-1",
          "--output",
          "json"};
}

// The newest image of one menu row in one region.
inline AWSArgs LatestAMICall(const std::string& region, const awsImageRow& row) {
  return {"ec2",
          "describe-images",
          "--owners",
          std::string(row.owner),
          "--filters",
          "Name=name,Values=" + std::string(row.namePattern),
          "Name=state,Values=available",
          "--query",
          "sort_by(Images, &CreationDate)[-1].ImageId",
          "--region",
          region,
          "--output",
          "text"};
}

// The image check before use.
inline AWSArgs DescribeImageCall(const std::string& image, const std::string& region) {
  return {"ec2", "describe-images", "--image-ids", image, "--region", region, "--output", "json"};
}

}  // namespace skerrymoor::cloud::testing
