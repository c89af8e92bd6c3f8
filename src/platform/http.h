// A small HTTP client: GET with headers and an overall time-out.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace skerrymoor::platform {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // The whole exchange (connect, send, receive the complete body) must end
  // within this, else the call fails with an error of kind kTimeout.
  std::chrono::milliseconds timeout{30000};
  // A body larger than this fails the call instead of filling memory.
  size_t maxBodyBytes = 64u << 20;
  // For calls to this machine's own listeners: no proxy, whatever the
  // environment or system settings say, and no redirect followed (a 3xx
  // status is the response).
  bool direct = false;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

// Interface so tests can stand in a fake. Implementations are safe to call
// from many threads at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // A transport failure (no connection, TLS, time-out) is an error; any HTTP
  // status, 500 included, is a response.
  virtual common::Result<HttpResponse> Get(const HttpRequest& request) = 0;
};

// libcurl on POSIX, WinHTTP on Windows.
std::unique_ptr<HttpClient> NewHttpClient();

}  // namespace skerrymoor::platform
