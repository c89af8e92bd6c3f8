// The libcurl client against a tiny HTTP server on the loopback interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/http.h"

namespace skerrymoor::platform {
namespace {

// Serves a few fixed paths, one thread per connection, until destroyed.
//   /status/<n>  answers status n with a small HTML body
//   /echo        answers 200 with the request's header block as the body
//   /big         answers 200 with 64 KiB
//   /never       sends headers and a little of a body that never ends
//   /to-file     redirects to a file: URL
//   /to-self     redirects to /status/200 on the same server
class LoopbackServer {
 public:
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname then reports
  // for Url. The pipe lets the destructor wake threads blocked in poll.
  LoopbackServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_, 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    EXPECT_EQ(::pipe(wake_), 0);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  // One byte on the pipe wakes the acceptor and any /never handler. The pipe is never drained, so
  // every later poll on it returns too. Only after that are the threads joined and the sockets
  // closed.
  ~LoopbackServer() {
    stopping_ = true;
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
    acceptor_.join();
    for (auto& t : workers_) {
      t.join();
    }
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // The listening socket and the wake pipe are polled together. A poll error retries, and any
  // event on the pipe ends the loop even if a connection is pending.
  void AcceptLoop() {
    while (true) {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        continue;
      }
      if (fds[1].revents != 0) {
        return;
      }
      int conn = ::accept(listen_, nullptr, nullptr);
      if (conn >= 0) {
        workers_.emplace_back([this, conn] { Serve(conn); });
      }
    }
  }

  // MSG_NOSIGNAL keeps a client that has already hung up from raising SIGPIPE in the test process.
  // On an error, the rest of the data is dropped.
  static void SendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) {
        return;
      }
      off += static_cast<size_t>(n);
    }
  }

  // For example, Reply(404, "not found") gives the status line "404 X", then Content-Length: 9,
  // Connection: close and the body. extra must end in CRLF because it goes before the blank line.
  static std::string Reply(int status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           extra + "\r\n" + body;
  }

  void Serve(int conn) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(conn);
        return;
      }
      request.append(buf, static_cast<size_t>(n));
    }
    // The path starts after the four characters of "GET " and runs to the next space. "GET
    // /status/201 HTTP/1.1" gives /status/201, and stoi turns 201 into the status.
    std::string path = request.substr(4, request.find(' ', 4) - 4);
    if (path.rfind("/status/", 0) == 0) {
      SendAll(conn, Reply(std::stoi(path.substr(8)), "<html><body>Oops</body></html>"));
    } else if (path == "/echo") {
      SendAll(conn, Reply(200, request.substr(0, request.find("\r\n\r\n"))));
    } else if (path == "/big") {
      SendAll(conn, Reply(200, std::string(64 * 1024, 'b')));
    } else if (path == "/to-file") {
      SendAll(conn, Reply(302, "", "Location: file:///etc/passwd\r\n"));
    } else if (path == "/to-self") {
      SendAll(conn, Reply(302, "", "Location: /status/200\r\n"));
    } else if (path == "/never") {
      // The declared length is far larger than what is sent, so the client keeps waiting for more
      // body bytes.
      SendAll(conn, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n[{\"a\":");
      // Hold the connection open until the client gives up or the server stops.
      pollfd fds[2] = {{conn, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      while (::poll(fds, 2, -1) >= 0) {
        if (fds[1].revents != 0) {
          break;
        }
        // A readable socket whose recv returns zero or less means the client has closed it.
        if (fds[0].revents != 0 && ::recv(conn, buf, sizeof buf, 0) <= 0) {
          break;
        }
      }
    } else {
      SendAll(conn, Reply(404, "not found"));
    }
    ::close(conn);
  }

  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the acceptor thread only, then joined
};

class HttpClientTest : public ::testing::Test {
 protected:
  LoopbackServer server_;
  // client_ is declared after server_, so it is destroyed first, before the server joins its
  // workers.
  std::unique_ptr<HttpClient> client_ = NewHttpClient();
};

TEST_F(HttpClientTest, AnyStatusIsAResponseWithItsBody) {
  for (int status : {200, 404, 500, 503}) {
    auto r = client_->Get({.url = server_.Url("/status/" + std::to_string(status))});
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, "<html><body>Oops</body></html>");
  }
}

TEST_F(HttpClientTest, SendsRequestHeaders) {
  HttpRequest req{.url = server_.Url("/echo"),
                  .headers = {{"Authorization", "Bearer abc"}, {"X-Test", "one two"}}};
  auto r = client_->Get(req);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_NE(r->body.find("GET /echo HTTP/1.1"), std::string::npos);
  EXPECT_NE(r->body.find("Authorization: Bearer abc"), std::string::npos);
  EXPECT_NE(r->body.find("X-Test: one two"), std::string::npos);
}

TEST_F(HttpClientTest, RefusesHeadersThatWouldSplitTheRequest) {
  for (auto header : std::vector<std::pair<std::string, std::string>>{
           {"X-Test", "a\r\nX-Evil: 1"}, {"X-Te\nst", "a"}, {"", "a"}, {"X:Y", "a"}}) {
    auto r = client_->Get({.url = server_.Url("/echo"), .headers = {header}});
    EXPECT_FALSE(r) << header.first;
  }
}

TEST_F(HttpClientTest, BodyThatNeverEndsFailsWithTimeout) {
  // The server sends a little of the body and then nothing, and the 300 ms limit must end the
  // request with kTimeout.
  auto r = client_->Get({.url = server_.Url("/never"), .timeout = std::chrono::milliseconds(300)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(common::kTimeout)) << r.error().Message();
}

TEST_F(HttpClientTest, BodyOverTheCapFails) {
  auto r = client_->Get({.url = server_.Url("/big"), .maxBodyBytes = 1000});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("larger than 1000 bytes"), std::string::npos);

  // The body is exactly 65,536 bytes, and a cap equal to that is accepted, so the cap is
  // inclusive.
  auto whole = client_->Get({.url = server_.Url("/big"), .maxBodyBytes = 64 * 1024});
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_EQ(whole->body.size(), 64u * 1024u);
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWithinTheScheme) {
  auto same = client_->Get({.url = server_.Url("/to-self")});
  ASSERT_TRUE(same) << same.error().Message();
  EXPECT_EQ(same->status, 200);

  // The relative redirect above is followed to its 200, but this one leads to a file: URL and must
  // fail.
  auto file = client_->Get({.url = server_.Url("/to-file")});
  EXPECT_FALSE(file);
}

TEST_F(HttpClientTest, DirectRequestsUseNoProxyAndFollowNoRedirect) {
  // The test server stands in as the proxy too: a proxied request would ask
  // it for the absolute address and get 404.
  for (const char* variable : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    ScopedEnv proxy(variable, server_.Url(""));
    // Clearing both spellings of no_proxy means that neither can exempt the loopback address, so
    // only the direct flag keeps the request off the proxy.
    ScopedEnv noProxy("no_proxy", std::nullopt);
    ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
    auto r = client_->Get({.url = server_.Url("/echo"), .direct = true});
    ASSERT_TRUE(r) << variable << ": " << r.error().Message();
    EXPECT_EQ(r->status, 200) << variable;
    EXPECT_NE(r->body.find("GET /echo HTTP/1.1"), std::string::npos) << variable;
  }
  auto redirect = client_->Get({.url = server_.Url("/to-self"), .direct = true});
  ASSERT_TRUE(redirect) << redirect.error().Message();
  // With direct set, the 302 is returned as it is and not followed.
  EXPECT_EQ(redirect->status, 302);
}

TEST_F(HttpClientTest, RejectsOtherSchemesAndUnreachableHosts) {
  EXPECT_FALSE(client_->Get({.url = "file:///etc/passwd"}));
  EXPECT_FALSE(client_->Get({.url = "ftp://127.0.0.1/x"}));
  EXPECT_FALSE(client_->Get({.url = "not a url"}));
  // Port 1 is privileged and has no listener here: the connection is refused.
  EXPECT_FALSE(client_->Get({.url = "http://127.0.0.1:1/", .timeout = std::chrono::seconds(5)}));
}

TEST_F(HttpClientTest, OneClientServesManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Odd threads ask for /echo and even ones for /status/201. All eight count only if the
      // shared client keeps the concurrent requests apart.
      auto r = client_->Get({.url = server_.Url(i % 2 ? "/echo" : "/status/201")});
      if (r && (r->status == 200 || r->status == 201)) {
        ++ok;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(ok.load(), 8);
}

}  // namespace
}  // namespace skerrymoor::platform
