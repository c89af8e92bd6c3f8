// Stand-ins for the Google Cloud adapter's tests: an HTTP client with canned
// pages, a log sink, and the wiring of a provider over a FakeRunner.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/fake_console.h"
#include "cloud/fake_http.h"
#include "cloud/fake_runner.h"
#include "cloud/gcp.h"
#include "cloud/gcp_pricing.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/http.h"

namespace skerrymoor::cloud::testing {

// Collects the adapter's log lines.
class LogSink {
 public:
  void Add(std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool Contains(std::string_view part) const {
    for (const auto& l : Lines()) {
      if (l.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

inline constexpr const char* kBillingURL =
    "https://cloudbilling.googleapis.com/v1/services/6F81-5844-456A/skus?pageSize=5000";
inline constexpr const char* kSecretToken = "ya29.secret-token-value";

// A provider over fakes: runner, console streams, log, places, HTTP, token and
// a price file in a temporary folder.
struct GCPHarness {
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
  std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
  FakeConsole console;
  std::istringstream& in = console.in;
  std::ostringstream& out = console.out;
  LogSink log;
  std::atomic<int> tokenCalls{0};
  platform::FakeClock clock;
  platform::TempDir dir = *platform::TempDir::Create("gcp-test-");
  std::filesystem::path priceFile = dir.Path() / "gcp_pricing_cache.json";

  GCPDeps Deps(bool injectUser = true) {
    GCPDeps deps;
    deps.runner = runner;
    deps.console = console.IO();
    deps.log = [this](std::string_view line) { log.Add(line); };
    deps.locate = [](db::DB*, std::string_view, std::string_view id, std::string_view) {
      return RegionPlace{"City of " + std::string(id), 1.5, 2.5};
    };
    if (injectUser) {
      deps.loginUser = [] { return std::string("alice"); };
    }
    deps.pricing.http = http;
    deps.pricing.token = [this]() -> common::Result<std::string> {
      ++tokenCalls;
      return std::string(kSecretToken);
    };
    deps.pricing.pricingFile = priceFile;
    deps.pricing.clock = &clock;
    return deps;
  }
};

}  // namespace skerrymoor::cloud::testing
