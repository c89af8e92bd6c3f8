// The AWS sign-in's pasted callback as a user pastes it into a terminal: an
// address the terminal broke over two lines, an address the tool refuses, and
// a sign-in that ends without a paste before the dashboard takes the keys.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/e2e.h"

namespace skerrymoor::testing {
namespace {

using namespace std::chrono_literals;

// The code the stand-in listener accepts; any other callback gets 400.
constexpr std::string_view kCode = "SIMCODE1234567890";

// Stands in for the loopback listener of `aws login` (the simulated tool has
// none): records the target of each request it gets and answers 200 to the
// callback that carries kCode, 400 Bad Request to anything else.
class CallbackListener {
 public:
  CallbackListener() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    EXPECT_EQ(::pipe(wake_), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CallbackListener() {
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  std::string Address(std::string_view code) const {
    return "http://127.0.0.1:" + std::to_string(port_) +
           "/oauth/callback?code=" + std::string(code) + "&state=cloudsim";
  }
  std::vector<std::string> Targets() {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  void Serve() {
    while (true) {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        continue;
      }
      if (fds[1].revents != 0) {
        return;
      }
      int conn = ::accept(listen_, nullptr, nullptr);
      if (conn < 0) {
        continue;
      }
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) {
          break;
        }
        request.append(buf, static_cast<size_t>(n));
      }
      size_t start = request.find(' ') + 1;
      std::string target = request.substr(start, request.find(' ', start) - start);
      {
        std::lock_guard lock(mu_);
        targets_.push_back(target);
      }
      bool good = target.find("code=" + std::string(kCode)) != std::string::npos;
      std::string reply =
          good ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"
               : "HTTP/1.1 400 Bad Request\r\nContent-Length: 3\r\nConnection: "
                 "close\r\n\r\nbad";
      (void)!::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(conn);
    }
  }

  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> targets_;
  std::thread thread_;
};

// AWS signed out with a region, so its sign-in goes straight to the login;
// the login runs `loginWaitMs` and then succeeds by itself. Hetzner asks next.
E2EOptions AWSSignInScenario(long loginWaitMs) {
  E2EOptions options;
  options.scenario = {
      {"aws", {{"signedIn", false}, {"configRegion", "us-east-1"}, {"loginWaitMs", loginWaitMs}}},
      {"hcloud", {{"activeContext", ""}}}};
  return options;
}

// Answers the AWS question and waits for the paste prompt.
common::Status StartAWSSignIn(E2ESession& session) {
  std::string screen;
  if (!session.WaitForText("Would you like to authenticate with AWS?", 90s, &screen)) {
    return common::Fail("no AWS question:\n{}", screen);
  }
  // wine's console mangles keys that arrive before the program reads: give
  // it the moment between a question's text and its read.
  std::this_thread::sleep_for(1s);
  // Enter as a key: a Windows console ends a line on the key's CR.
  if (auto st = session.SendKeys({"y", "Enter"}); !st) {
    return st;
  }
  if (!session.WaitForText("(not just \"Continue\").", 60s, &screen)) {
    return common::Fail("no paste prompt:\n{}", screen);
  }
  std::this_thread::sleep_for(500ms);
  return common::Ok();
}

// A long callback address that the terminal (or the page it was copied
// from) broke in two: the first part reached the tool's listener without the
// code, and the rest answered the next question (starting `aws configure`
// unasked). The lines of one paste are one answer, also when the Enter after
// the last part comes later. Run with this build and with the Windows build
// under wine (when scripts/test.sh names the cross-built files).
class PastedCallbackE2ETest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Builds, PastedCallbackE2ETest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& build) {
                           return build.param ? "WindowsUnderWine" : "Linux";
                         });

TEST_P(PastedCallbackE2ETest, ACallbackPastedOverTwoLinesSignsInAndLeavesTheNextQuestionAlone) {
  struct Case {
    const char* name;
    bool enterLater;
  } cases[] = {{"pasted with its line breaks", false}, {"Enter pressed after the paste", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    E2EOptions options = AWSSignInScenario(/*loginWaitMs=*/10000);
    if (GetParam()) {
      auto wine = UnderWine(options);
      if (!wine) {
        GTEST_SKIP() << "SKERRYMOOR_WINE_PROGRAM or SKERRYMOOR_WINE_CLOUDSIM_DIR is not set";
      }
      options = *wine;
    }
    CallbackListener listener;
    auto session = E2ESession::Start(options);
    ASSERT_TRUE(session) << session.error().Message();
    ASSERT_TRUE(StartAWSSignIn(**session)) << (*session)->Capture().value_or("");
    const std::string address = listener.Address(kCode);
    const size_t cut = address.find("call") + 4;  // ".../oauth/call" | "back?code=..."
    // One tmux command: the pieces reach the terminal together, as a paste does.
    if (c.enterLater) {
      ASSERT_TRUE((*session)->SendKeys({address.substr(0, cut), "Enter", address.substr(cut)}));
      std::this_thread::sleep_for(1s);
      ASSERT_TRUE((*session)->SendKeys({"Enter"}));
    } else {
      ASSERT_TRUE(
          (*session)->SendKeys({address.substr(0, cut), "Enter", address.substr(cut), "Enter"}));
    }
    std::string screen;
    ASSERT_TRUE((*session)->WaitForText("[*] Callback submitted", 30s, &screen)) << screen;
    ASSERT_TRUE((*session)->WaitForText("[+] AWS login successful!", 60s, &screen)) << screen;
    ASSERT_TRUE(
        (*session)->WaitForText("Would you like to authenticate with Hetzner?", 60s, &screen))
        << screen;
    EXPECT_EQ(listener.Targets(), std::vector<std::string>{address.substr(address.find("/oauth"))});
    // The Hetzner question waits for its own answer.
    std::this_thread::sleep_for(1500ms);
    screen = (*session)->Capture().value_or("");
    EXPECT_EQ(screen.find("Choose [1/2]"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("[Y/N]:"), std::string::npos) << screen;
    EXPECT_FALSE((*session)->Called("aws", "configure sso"));
    for (const std::string& call : (*session)->CallsOf("aws")) {
      EXPECT_NE(call, "configure") << call;
    }
    ASSERT_TRUE((*session)->SendKeys({"n", "Enter"}));
    EXPECT_TRUE((*session)->WaitForText("[Y/N]:", 60s, &screen)) << screen;
  }
}

// A pasted address the tool's listener refuses: the fall-back to the
// numbered choice says why, on the screen and in the activity log, without
// the one-time code.
TEST(ConsolePasteE2ETest, APastedAddressThatCannotBeUsedSaysWhy) {
  CallbackListener listener;
  auto session = E2ESession::Start(AWSSignInScenario(/*loginWaitMs=*/60000));
  ASSERT_TRUE(session) << session.error().Message();
  ASSERT_TRUE(StartAWSSignIn(**session)) << (*session)->Capture().value_or("");
  ASSERT_TRUE((*session)->SendKeys({listener.Address("EXPIREDCODE"), "Enter"}));
  std::string screen;
  ASSERT_TRUE((*session)->WaitForText("Choose [1/2]:", 60s, &screen)) << screen;
  // (The paste prompt's tip names the same status: the reason is the line
  // that says the callback failed.)
  EXPECT_NE(screen.find("failed to submit callback: callback returned 400 Bad Request"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("EXPIREDCODE"), std::string::npos) << screen;
  ASSERT_TRUE(
      (*session)->WaitForLog("failed to submit callback: callback returned 400 Bad Request", 10s))
      << (*session)->ActivityLog();
  EXPECT_EQ((*session)->ActivityLog().find("EXPIREDCODE"), std::string::npos);
}

// A sign-in that ends by itself while its paste prompt still reads the
// console, with no question after it: that read must not take the
// dashboard's first keys.
TEST(ConsolePasteE2ETest, AnAWSSignInThatEndsByItselfLeavesTheDashboardItsFirstKeys) {
  E2EOptions options = AWSSignInScenario(/*loginWaitMs=*/1000);
  options.scenario["hcloud"] = nlohmann::json::object();  // signed in: no question after AWS
  // A key of the user's: no SSH key question either.
  options.prepare = [](const std::filesystem::path& configDir) -> common::Status {
    const std::filesystem::path ssh =
        configDir.parent_path().parent_path().parent_path() / "home" / ".ssh";
    if (auto made = platform::CreateDirectories(ssh, platform::Access::kOwnerOnly); !made) {
      return made;
    }
    if (auto st =
            platform::WriteFile(ssh / "id_ed25519", "private\n", platform::Access::kOwnerOnly);
        !st) {
      return st;
    }
    return platform::WriteFile(ssh / "id_ed25519.pub",
                               "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJ0vKbE7s0wS8xZ1E2hE4b0R1M0I "
                               "user@host\n",
                               platform::Access::kOwnerOnly);
  };
  auto session = E2ESession::Start(options);
  ASSERT_TRUE(session) << session.error().Message();
  ASSERT_TRUE(StartAWSSignIn(**session)) << (*session)->Capture().value_or("");
  std::string screen;
  ASSERT_TRUE((*session)->WaitForText("[+] AWS login successful!", 60s, &screen)) << screen;
  ASSERT_TRUE((*session)->WaitForText("Press Enter to continue...", 60s, &screen)) << screen;
  ASSERT_TRUE((*session)->SendKeys({"Enter"}));
  ASSERT_TRUE((*session)->WaitForText("Choose your terminal color scheme", 60s, &screen)) << screen;
  // The dashboard's first key answers its first question.
  ASSERT_TRUE((*session)->SendKeys({"Enter"}));
  EXPECT_TRUE((*session)->WaitForText("Cloud-Agnostic VPS Dashboard", 60s, &screen)) << screen;
}

}  // namespace
}  // namespace skerrymoor::testing
