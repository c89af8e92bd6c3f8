// WinHTTP client failures that need no server: bad addresses, refused
// connections and the time-out kind.
#include <gtest/gtest.h>

#include "platform/http.h"

namespace skerrymoor::platform {
namespace {

// Each address must fail without a server: one that does not parse, a scheme other than HTTP, and
// port 1 on the loopback address, where a connection is expected to be refused.
TEST(WinHttpTest, TransportFailuresAreErrorsNamingTheUrl) {
  auto client = NewHttpClient();
  const std::string urls[] = {"not a url", "ftp://example.com/x", "http://127.0.0.1:1/closed"};
  for (const auto& url : urls) {
    HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::milliseconds(5000);
    auto r = client->Get(request);
    ASSERT_FALSE(r) << url;
    // Every failure message starts with the method and the URL, as in "GET not a url: ", whatever
    // the transport error was.
    EXPECT_TRUE(r.error().Message().starts_with("GET " + url + ": ")) << r.error().Message();
  }
}

TEST(WinHttpTest, ExhaustedTimeOutIsTimeoutKind) {
  auto client = NewHttpClient();
  HttpRequest request;
  request.url = "http://127.0.0.1:1/";
  // A zero time-out is already used up, so the refused port must still come back as the kTimeout
  // kind and not as a connection error.
  request.timeout = std::chrono::milliseconds(0);
  auto r = client->Get(request);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(common::kTimeout)) << r.error().Message();
}

}  // namespace
}  // namespace skerrymoor::platform
