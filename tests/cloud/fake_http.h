// A stand-in HTTP client: canned answers (one for every request, or one per
// exact URL) and a record of requests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http.h"

namespace skerrymoor::cloud::testing {

class FakeHttpClient : public platform::HttpClient {
 public:
  using Handler =
      std::function<common::Result<platform::HttpResponse>(const platform::HttpRequest&)>;

  // Every request gets this answer (status and body) from now on.
  void Answer(int status, std::string body) {
    Handle([status, body = std::move(body)](
               const platform::HttpRequest&) -> common::Result<platform::HttpResponse> {
      return platform::HttpResponse{status, body};
    });
  }
  // Every request fails with this error from now on.
  void FailWith(common::Error error) {
    Handle([error = std::move(error)](const platform::HttpRequest&)
               -> common::Result<platform::HttpResponse> { return std::unexpected(error); });
  }
  // This URL gets this answer; once any URL is set, an unknown one fails the test.
  void On(std::string url, std::string body, int status = 200) {
    std::lock_guard lock(mu_);
    pages_[std::move(url)] = platform::HttpResponse{status, std::move(body)};
  }
  // Every request fails with this text from now on.
  void FailAll(std::string message) { FailWith(common::Error(std::move(message))); }
  void Handle(Handler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }
  // Runs as each request arrives, before it is answered (outside the lock, so
  // it may block or drive other fakes).
  void BeforeAnswer(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    before_ = std::move(hook);
  }

  common::Result<platform::HttpResponse> Get(const platform::HttpRequest& request) override {
    Handler handler;
    std::function<void()> before;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      before = before_;
    }
    if (before) {
      before();
    }
    {
      std::lock_guard lock(mu_);
      handler = handler_;
      if (!handler && !pages_.empty()) {
        auto it = pages_.find(request.url);
        if (it == pages_.end()) {
          ADD_FAILURE() << "unexpected URL: " << request.url;
          return std::unexpected(common::Error("unexpected URL"));
        }
        return it->second;
      }
    }
    if (!handler) {
      return std::unexpected(common::Error("no answer configured"));
    }
    return handler(request);
  }

  std::vector<platform::HttpRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t RequestCount() const {
    std::lock_guard lock(mu_);
    return requests_.size();
  }

 private:
  mutable std::mutex mu_;
  Handler handler_;
  std::function<void()> before_;
  std::map<std::string, platform::HttpResponse> pages_;
  std::vector<platform::HttpRequest> requests_;
};

}  // namespace skerrymoor::cloud::testing
