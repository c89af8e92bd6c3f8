/*
 * Tests for the pieces behind the AWS browser sign-in (cleaning and redacting a pasted callback
 * address, reading pasted lines, sending the callback) and the whole flow driven through an
 * AWSProvider. The pure helpers are checked with table rows. AWSLoginTest swaps every outside
 * effect for a fake: plain commands are recorded and answered from processAnswers by their joined
 * argv, and starting `aws login` makes a FakeLoginChild whose `script` runs on its own thread.
 * Console input is pushed before the provider is called. Each row of a table test calls
 * ResetConsole so that no state carries over from the row before.
 */
#include "cloud/aws_login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "cloud/aws.h"
#include "cloud/aws_fixture.h"

namespace skerrymoor::cloud {
namespace {

using ::testing::ElementsAre;
using testing::FakeHttpClient;
using testing::FakeLoginChild;
using testing::FakeRunner;
using ::testing::HasSubstr;
using testing::kSTSCall;
using ::testing::Not;
using testing::ScriptedInput;
using testing::TestDeps;

using namespace std::chrono_literals;

// ---------------------------------------------------------------- pasted text

TEST(SanitizeCallbackURLTest, CleansPastedText) {
  struct Case {
    std::string pasted;
    std::string want;
  } cases[] = {
      {"  http://127.0.0.1:8080/oauth/callback?code=abc&state=x  \n",
       "http://127.0.0.1:8080/oauth/callback?code=abc&state=x"},
      {"\x1b[200~http://localhost:1/cb?code=1\x1b[201~", "http://localhost:1/cb?code=1"},
      {"\"http://127.0.0.1:2/cb?code=2\"", "http://127.0.0.1:2/cb?code=2"},
      {"'http://127.0.0.1:2/cb?code=2'", "http://127.0.0.1:2/cb?code=2"},
      {"here it is: http://127.0.0.1:3/cb?code=3 thanks", "http://127.0.0.1:3/cb?code=3"},
      {"no address at all", "noaddressatall"},
      {"' quoted words '", "quotedwords"},
      {"", ""},
      {" \t\r\n", ""},
      {"\"\"", ""},
      {"http://127.0.0.1:4/cb?code=4\r\nrest", "http://127.0.0.1:4/cb?code=4"},
      {"httpx://a http:// https://127.0.0.1:6/cb", "https://127.0.0.1:6/cb"},
      {"see HTTP://127.0.0.1:7/x", "seeHTTP://127.0.0.1:7/x"},  // the scheme is matched as printed
  };
  for (const Case& c : cases) {
    // The pasted text is streamed after a failed check, so a failing row names itself.
    EXPECT_EQ(sanitizeCallbackURL(c.pasted), c.want) << c.pasted;
  }
}

// A 40000-character code must come back whole. A megabyte of noise must still finish.
TEST(SanitizeCallbackURLTest, LongTextIsScannedWithoutRecursion) {
  // Far past the length at which a recursive pattern engine exhausts the stack.
  const std::string code(40000, 'a');
  EXPECT_EQ(sanitizeCallbackURL("x http://127.0.0.1:5/cb?code=" + code + " y"),
            "http://127.0.0.1:5/cb?code=" + code);
  // A megabyte line of noise: the search looks at a bounded prefix.
  const std::string noise(1u << 20, 'h');
  // Only the length is compared. The address lies past the scanned prefix, so it is not picked
  // out; instead the space is removed, which gives 1048576 + 21 characters.
  EXPECT_EQ(sanitizeCallbackURL(noise + " http://127.0.0.1:5/cb").size(),
            noise.size() + std::string("http://127.0.0.1:5/cb").size());
}

// The query, the fragment and any user:password part are dropped, and the scheme comes back in
// lower case ("HTTP" becomes "http").
TEST(RedactCallbackURLTest, KeepsOnlySchemeHostPortAndPath) {
  EXPECT_EQ(redactCallbackURL("http://127.0.0.1:4321/oauth/callback?code=SECRET&state=s"),
            "http://127.0.0.1:4321/oauth/callback");
  EXPECT_EQ(redactCallbackURL("https://user:pw@evil.example#frag"), "https://evil.example");
  EXPECT_EQ(redactCallbackURL("HTTP://[::1]:9/x#code=1"), "http://[::1]:9/x");
  // Text with no "://" at all gets the fixed placeholder, never the text itself.
  EXPECT_EQ(redactCallbackURL("code=SECRET"), "(not an address)");
  // What precedes "://" is a scheme only if it looks like one: the code must not
  // reach the message through it.
  EXPECT_EQ(redactCallbackURL("cb?code=SECRET&x=http://127.0.0.1/cb"), "(not an address)");
  // A fragment marker before "://" also disqualifies the scheme, so the part after "#" cannot
  // leak.
  EXPECT_EQ(redactCallbackURL("/cb#SECRET://127.0.0.1"), "(not an address)");
}

// Reads with the stream's buffer holding exactly one burst at a time.
std::vector<common::Result<std::string>> ReadAll(std::vector<std::string> bursts, int lines) {
  // Every burst is queued and the input is closed before any read. Reads therefore never block,
  // and each underflow hands over exactly one burst. This is what lets readLineFlexible tell one
  // paste apart from separate typing.
  ScriptedInput input;
  for (auto& b : bursts) {
    input.Push(b);
  }
  input.Close();
  std::istream in(&input);
  std::vector<common::Result<std::string>> out;
  for (int i = 0; i < lines; ++i) {
    // A read past the closed input yields an error Result rather than blocking.
    out.push_back(readLineFlexible(in));
  }
  return out;
}

TEST(ReadLineFlexibleTest, JoinsAPasteThatArrivedInOnePiece) {
  // The whole paste, inner break included, is one burst. The break in "call\nback" is dropped
  // while the final newline is kept, and sanitizeCallbackURL then strips that newline.
  auto r = ReadAll({"http://127.0.0.1:5/oauth/call\nback?code=abc\n"}, 1);
  ASSERT_TRUE(r[0]);
  EXPECT_EQ(*r[0], "http://127.0.0.1:5/oauth/callback?code=abc\n");
  EXPECT_EQ(sanitizeCallbackURL(*r[0]), "http://127.0.0.1:5/oauth/callback?code=abc");

  // With a CR LF inside the burst, the cleaned address stops at the break, so "b" is lost.
  auto crlf = ReadAll({"http://127.0.0.1:5/a\r\nb\n"}, 1);
  ASSERT_TRUE(crlf[0]);
  EXPECT_EQ(sanitizeCallbackURL(*crlf[0]), "http://127.0.0.1:5/a");
}

TEST(ReadLineFlexibleTest, SeparateTypingStaysSeparateAndEndOfInputIsAnError) {
  // Three bursts and four reads: "\n" gives an empty line, "2\n" gives "2", "last" is ended by end
  // of input, and the fourth read finds nothing and fails.
  auto r = ReadAll({"\n", "2\n", "last"}, 4);
  ASSERT_TRUE(r[0]);
  EXPECT_EQ(*r[0], "");
  ASSERT_TRUE(r[1]);
  EXPECT_EQ(*r[1], "2");
  ASSERT_TRUE(r[2]);
  EXPECT_EQ(*r[2], "last");  // end of input after some bytes ends the line
  EXPECT_FALSE(r[3]);
}

// ---------------------------------------------------------------- the callback request

TEST(SubmitAWSCallbackTest, SendsOnlyToPlainHTTPOnLoopback) {
  FakeHttpClient http;
  http.Answer(200, "body");
  for (const char* ok : {"http://127.0.0.1:4321/oauth/callback?code=c", "http://localhost:1/x",
                         "http://LOCALHOST/x?code=1", "http://[::1]:65535/cb?code=z"}) {
    EXPECT_TRUE(submitAWSCallback(http, ok)) << ok;
  }
  ASSERT_EQ(http.Requests().size(), 4u);
  EXPECT_EQ(http.Requests()[0].url, "http://127.0.0.1:4321/oauth/callback?code=c");
  // Each callback request carries a 5-second timeout.
  EXPECT_EQ(http.Requests()[0].timeout, 5000ms);

  for (const char* bad :
       {"https://127.0.0.1:4321/cb?code=SECRET", "http://evil.example/cb?code=SECRET",
        "http://127.0.0.1@evil.example/cb?code=SECRET",
        "http://127.0.0.1:80@evil.example/?code=SECRET",
        "http://localhost.evil.example/cb?code=SECRET", "http://127.0.0.2/cb?code=SECRET",
        "http://[::2]/cb?code=SECRET", "http://127.0.0.1:99999/cb?code=SECRET",
        "file:///etc/passwd?code=SECRET", "127.0.0.1:80/cb?code=SECRET", "noaddress"}) {
    auto st = submitAWSCallback(http, bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_THAT(st.error().Message(), HasSubstr("refusing to send the sign-in callback"));
    // The refusal must not echo the one-time code.
    EXPECT_THAT(st.error().Message(), Not(HasSubstr("SECRET")));
  }
  EXPECT_EQ(http.Requests().size(), 4u);  // nothing was sent for any of them
}

TEST(SubmitAWSCallbackTest, StatusAndTransportErrors) {
  // Status 200 and 302 count as success. Other statuses give "callback returned <code> <reason>",
  // where 499 has no reason phrase and 400 adds a session tip.
  struct Case {
    int status;
    std::string want;
  } cases[] = {
      {200, ""},
      {302, ""},
      {400,
       "callback returned 400 Bad Request (tip: this usually means your AWS session expired; "
       "re-open the login URL and fully sign in again)"},
      {500, "callback returned 500 Internal Server Error"},
      {404, "callback returned 404 Not Found"},
      {499, "callback returned 499"},
  };
  for (const Case& c : cases) {
    // A fresh client for each row, so each row sees only its own answer.
    FakeHttpClient http;
    http.Answer(c.status, "body");
    auto st = submitAWSCallback(http, "http://127.0.0.1:1/cb?code=SECRET");
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.status;
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.want);
    }
  }
  FakeHttpClient http;
  // A transport error keeps its kind (kTimeout), but the query is cut from its message, so
  // "?code=SECRET" never reaches the caller.
  http.FailWith(
      common::Error("connection refused to http://127.0.0.1:1/cb?code=SECRET", &common::kTimeout));
  auto st = submitAWSCallback(http, "http://127.0.0.1:1/cb?code=SECRET");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "connection refused to http://127.0.0.1:1/cb");
  EXPECT_TRUE(st.error().Is(common::kTimeout));
}

// ---------------------------------------------------------------- the sign-in flow

class FakeInterrupt : public InterruptWatch {
 public:
  // Holds a reference to the fixture's flag, so the fixture must outlive the watch; the test sets
  // the flag to simulate Ctrl-C.
  explicit FakeInterrupt(std::atomic<bool>& flag) : flag_(flag) {}
  bool Fired() const override { return flag_.load(); }

 private:
  std::atomic<bool>& flag_;
};

// The flow's handle on a child that the test's script thread also drives.
class SharedChild : public LoginChild {
 public:
  // The flow owns this handle through a unique_ptr while the script thread keeps the shared
  // FakeLoginChild. The test can therefore still ask Killed() after the flow has dropped its
  // handle.
  explicit SharedChild(std::shared_ptr<FakeLoginChild> c) : c_(std::move(c)) {}
  common::Result<platform::ProcessResult> Wait() override { return c_->Wait(); }
  void Kill() override { c_->Kill(); }

 private:
  std::shared_ptr<FakeLoginChild> c_;
};

// kPaste carries the code SECRET; the tests check that SECRET appears in no output or error.
const char* kLoginURL = "https://us-east-1.signin.aws.amazon.com/v1/authorize?client_id=x&state=y";
const char* kPaste = "http://127.0.0.1:4321/oauth/callback?code=SECRET&state=s";

class AWSLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner = std::make_shared<FakeRunner>();
    http = std::make_shared<FakeHttpClient>();
    http->Answer(200, "body");
    deps = TestDeps(runner);
    // Only AWS_REGION is answered, from envRegion. The default "eu-west-1" means the flow never
    // has to ask for a region.
    deps.getEnv = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "AWS_REGION") {
        return envRegion;
      }
      return std::nullopt;
    };
    // ResetConsole points deps.login.in at the new stream. On this first call there is no input
    // yet, so it tears nothing down.
    ResetConsole();
    deps.login.out = &out;
    deps.login.err = &err;
    deps.login.http = http;
    deps.login.urlTimeout = 30s;  // a safety limit; tests that need it set it short
    deps.login.callbackTimeout = 30s;
    // A 2ms poll keeps the timeout tests fast.
    deps.login.pollInterval = 2ms;
    // Called under the lock because the flow may run commands off the test thread. An argv with no
    // prepared answer fails the test.
    deps.login.runProcess =
        [this](const platform::ProcessOptions& o) -> common::Result<platform::ProcessResult> {
      std::lock_guard lock(mu);
      processes.push_back(o);
      std::string line = common::Join(o.argv, " ");
      auto it = processAnswers.find(line);
      if (it == processAnswers.end()) {
        ADD_FAILURE() << "unexpected process: " << line;
        return common::Fail("unexpected");
      }
      return it->second;
    };
    // Keeps the options for inspection and builds the child around the flow's output callback. It
    // starts the script on its own thread with copies of child and script, so later reassignments
    // of `script` do not touch a running thread.
    deps.login.startLoginChild = [this](const platform::ProcessOptions& o,
                                        std::function<void(bool, std::string_view)> emit)
        -> common::Result<std::unique_ptr<LoginChild>> {
      loginOptions = o;
      child = std::make_shared<FakeLoginChild>(std::move(emit));
      if (script) {
        scriptThread = std::thread([c = child, s = script] { s(*c); });
      }
      return std::unique_ptr<LoginChild>(new SharedChild(child));
    };
    deps.login.watchInterrupt = [this] {
      return std::unique_ptr<InterruptWatch>(new FakeInterrupt(interrupted));
    };
  }
  // Order matters. Closing the input ends any blocked read with end of file. Killing the child
  // releases scripts stuck in WaitForEnd, so the join cannot hang. The provider goes last, after
  // nothing else can call into it.
  void TearDown() override {
    input->Close();
    if (child) {
      child->Kill();
    }
    if (scriptThread.joinable()) {
      scriptThread.join();
    }
    provider.reset();
  }
  // Ends the current provider and console and starts afresh (for table cases).
  void ResetConsole() {
    if (input) {
      TearDown();
    }
    // The provider was reset in TearDown, so the next Provider() call builds a new one over these
    // fresh streams.
    input = std::make_unique<ScriptedInput>();
    in = std::make_unique<std::istream>(input.get());
    deps.login.in = in.get();
    out.str("");
    err.str("");
    std::lock_guard lock(mu);
    processes.clear();
  }
  // Built lazily from the current deps, so a test may change timeouts or the runner before its
  // first call.
  AWSProvider& Provider() {
    if (!provider) {
      provider = NewAWSProviderWith(nullptr, deps);
    }
    return *provider;
  }
  std::vector<std::string> ProcessLines() {
    std::lock_guard lock(mu);
    std::vector<std::string> lines;
    for (const auto& p : processes) {
      lines.push_back(common::Join(p.argv, " "));
    }
    return lines;
  }
  static platform::ProcessResult Exit(int code, std::string stdoutText = "") {
    platform::ProcessResult r;
    r.exitCode = code;
    r.out = std::move(stdoutText);
    return r;
  }

  std::unique_ptr<ScriptedInput> input;
  std::unique_ptr<std::istream> in;
  std::ostringstream out, err;
  std::shared_ptr<FakeRunner> runner;
  std::shared_ptr<FakeHttpClient> http;
  AWSDeps deps;
  std::optional<std::string> envRegion = "eu-west-1";
  std::mutex mu;
  std::vector<platform::ProcessOptions> processes;
  // Keys are the argv joined by spaces, e.g. "aws configure get region".
  std::map<std::string, common::Result<platform::ProcessResult>> processAnswers;
  std::atomic<bool> interrupted{false};
  std::function<void(FakeLoginChild&)> script;
  std::shared_ptr<FakeLoginChild> child;
  std::thread scriptThread;
  platform::ProcessOptions loginOptions;
  std::unique_ptr<AWSProvider> provider;
};

TEST_F(AWSLoginTest, AddressOnStandardErrorThenPastedCallbackSignsIn) {
  script = [](FakeLoginChild& c) {
    c.Emit(true, "Attempting to open the login page in your default browser.\n");
    c.Emit(true,
           std::string("Otherwise open ") + kLoginURL + "\nand also https://second.example/x\n");
    // The OSC title and SGR escapes must be gone from what reaches the console.
    c.Emit(false, "Then \x1b]0;x\a\x1b[1mhttps://third.example/\x1b[0m too\n");  // escapes dropped
  };
  // The child exits only when the callback request is answered, like the real tool finishing after
  // the callback.
  http->BeforeAnswer([this] { child->Exit(0); });
  // A bracketed paste wrapped in quotes; the flow must unwrap it before sending.
  input->Push(std::string("\x1b[200~'") + kPaste + "'\x1b[201~\n");

  ASSERT_TRUE(Provider().Authenticate());
  ASSERT_EQ(http->Requests().size(), 1u);
  EXPECT_EQ(http->Requests()[0].url, kPaste);
  EXPECT_TRUE(http->Requests()[0].direct);  // no proxy, no redirect off the loopback address
  EXPECT_THAT(loginOptions.argv, ElementsAre("aws", "login"));
  // The flow appends AWS_CLI_AUTO_PROMPT as the child's last variable and gives it no stdin data.
  ASSERT_GE(loginOptions.env.size(), 2u);
  EXPECT_EQ(loginOptions.env.back().first, "AWS_CLI_AUTO_PROMPT");
  EXPECT_EQ(loginOptions.stdinData, std::nullopt);

  std::string o = out.str();
  EXPECT_THAT(
      o, HasSubstr(std::string("[*] Login URL (copy to any browser):\n") + kLoginURL + "\n\n"));
  EXPECT_EQ(o.find("[*] Login URL"), o.rfind("[*] Login URL"));  // printed once
  EXPECT_THAT(o, HasSubstr("[*] Callback submitted, waiting for AWS to complete...\n"));
  EXPECT_THAT(o, HasSubstr("[+] AWS login successful!\n"));
  EXPECT_THAT(o, Not(HasSubstr("Automatic login unavailable")));
  // The tool's lines reach the console unchanged, each on its own stream.
  EXPECT_THAT(err.str(), HasSubstr("Attempting to open the login page in your default browser.\n"
                                   "Otherwise open "));
  EXPECT_THAT(o, HasSubstr("Then https://third.example/ too\n"));
  EXPECT_THAT(o + err.str(), Not(HasSubstr("SECRET")));
  EXPECT_TRUE(ProcessLines().empty());  // region from the environment: no prompt
}

TEST_F(AWSLoginTest, ChildThatFinishesByItselfNeedsNoInput) {
  // The child exits while the "> " prompt is still waiting. The flow must succeed without any
  // input and send no callback.
  script = [this](FakeLoginChild& c) {
    c.Emit(false, std::string(kLoginURL) + "\n");
    input->WaitUntilReading();  // the "> " prompt is waiting
    c.Exit(0);
  };
  ASSERT_TRUE(Provider().authenticateWithLogin());
  EXPECT_THAT(out.str(), HasSubstr("> [+] AWS login successful!\n"));
  EXPECT_TRUE(http->Requests().empty());
}

TEST_F(AWSLoginTest, ALineTypedAfterASignInThatFinishedByItselfReachesTheNextPrompt) {
  // A shared reader: the read left pending by the finished flow must hand a later line to the next
  // prompt rather than swallow it.
  ConsoleLineReader shared(*in, /*inputOutlivesUs=*/false);
  deps.login.reader = &shared;
  script = [this](FakeLoginChild& c) {
    c.Emit(false, std::string(kLoginURL) + "\n");
    input->WaitUntilReading();  // the read for the pasted address is waiting
    c.Exit(0);
  };
  ASSERT_TRUE(Provider().authenticateWithLogin());
  // The next prompt of the start-up (a token, say) reads through the same reader.
  ReaderStream nextPrompt(shared);
  input->Push("typed-later\n");
  std::string line;
  ASSERT_TRUE(std::getline(nextPrompt, line));
  EXPECT_EQ(line, "typed-later");
  // A CR LF inside one burst still splits into two lines, "and" and "then".
  input->Push("and\r\nthen\n");
  ASSERT_TRUE(std::getline(nextPrompt, line));
  EXPECT_EQ(line, "and");
  ASSERT_TRUE(std::getline(nextPrompt, line));
  EXPECT_EQ(line, "then");
  input->Close();
  // Once the input is closed, the shared reader ends the stream.
  EXPECT_FALSE(std::getline(nextPrompt, line));
}

// Exit 252 with a usage error leads to the numbered choice. "1", even with spaces around it, runs
// `aws configure sso`; an empty answer or any other answer runs `aws configure`.
TEST_F(AWSLoginTest, OldToolWithoutLoginFallsBackQuietly) {
  struct Case {
    std::string answer;
    std::string command;
    std::string done;
  } cases[] = {
      {"2\n", "aws configure", "[+] AWS configured!\n"},
      {"x\n", "aws configure", "[+] AWS configured!\n"},
      {"\n", "aws configure", "[+] AWS configured!\n"},
      {"  1  \n", "aws configure sso", "[+] AWS SSO configured!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ResetConsole();
    script = [](FakeLoginChild& ch) {
      ch.Emit(true,
              "usage: aws [options] <command> <subcommand>\n"
              "aws: error: argument command: Invalid choice, valid choices are:\n");
      ch.Exit(252);
    };
    processAnswers[c.command] = Exit(0);
    input->Push(c.answer);
    ASSERT_TRUE(Provider().Authenticate());
    EXPECT_THAT(ProcessLines(), ElementsAre(c.command));
    // The fallback command runs on the console, and the last variable it gets is set to "off".
    EXPECT_EQ(processes[0].streams, platform::Streams::kConsole);
    EXPECT_EQ(processes[0].env.back().second, "off");
    // The old tool's usage text is held back, not shown.
    EXPECT_EQ(err.str(), "");
    EXPECT_THAT(out.str(), Not(HasSubstr("Invalid choice")));
    EXPECT_THAT(out.str(), HasSubstr("[!] Automatic login unavailable. AWS SSO requires manual "
                                     "setup.\n\n[!] Choose an authentication option:\n"));
    EXPECT_THAT(out.str(), HasSubstr("Choose [1/2]: "));
    EXPECT_THAT(out.str(), HasSubstr(c.done));
  }
}

TEST_F(AWSLoginTest, FailingFallBackCommandIsReturned) {
  script = [](FakeLoginChild& ch) { ch.Exit(252); };
  // The fallback's exit status 130 becomes the error, prefixed with the command.
  processAnswers["aws configure sso"] = Exit(130);
  input->Push("1\n");
  auto st = Provider().Authenticate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "aws configure sso failed: exit status 130");
}

TEST_F(AWSLoginTest, OtherLoginFailuresShowTheToolsOutput) {
  script = [](FakeLoginChild& ch) {
    // Output with no final newline is shown with one added.
    ch.Emit(true, "Error: no browser and no way to sign in");  // no line break at the end
    ch.Exit(1);
  };
  auto st = Provider().authenticateWithLogin();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "aws login failed: exit status 1");
  EXPECT_EQ(err.str(), "Error: no browser and no way to sign in\n");
}

// Each way the browser login gives way to the numbered choice says why,
// without the one-time code.
TEST_F(AWSLoginTest, AFallBackSaysWhyTheBrowserLoginDidNotComplete) {
  // Shows the address, then stays alive until the flow kills it.
  auto showsAddress = [](FakeLoginChild& c) {
    c.Emit(false, std::string(kLoginURL) + "\n");
    c.WaitForEnd();
  };
  auto oldTool = [](FakeLoginChild& c) { c.Exit(252); };
  struct Case {
    std::function<void(FakeLoginChild&)> script;
    std::string pasted;
    int status;  // the tool's listener's answer
    std::string why;
  } cases[] = {
      {showsAddress, "\n", 200, "no URL provided"},
      // An address cut short where the terminal broke it: no code reached the tool.
      {showsAddress, "http://127.0.0.1:4321/oauth/call\n", 404,
       "failed to submit callback: callback returned 404 Not Found (the pasted address has no "
       "sign-in code: was it cut short?)"},
      {showsAddress, std::string(kPaste) + "\n", 400,
       "failed to submit callback: callback returned 400 Bad Request (tip: this usually means "
       "your AWS session expired; re-open the login URL and fully sign in again)"},
      {oldTool, "", 200,
       "aws login failed: exit status 252 (this AWS CLI has no aws login: it came with 2.32)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ResetConsole();
    script = c.script;
    http->Answer(c.status, "");
    processAnswers["aws configure"] = Exit(0);
    // The old-tool row pushes no address, so the first pushed line is the answer to the menu.
    if (!c.pasted.empty()) {
      input->Push(c.pasted);
    }
    input->Push("2\n");  // typed later: the answer to the choice
    ASSERT_TRUE(Provider().Authenticate());
    std::string o = out.str();
    EXPECT_THAT(o, HasSubstr("\n[!] Browser login did not complete: " + c.why +
                             "\n\n[!] Automatic login unavailable."));
    EXPECT_THAT(o, HasSubstr("Choose [1/2]: "));
    EXPECT_THAT(o, Not(HasSubstr("SECRET")));
    EXPECT_THAT(ProcessLines(), ElementsAre("aws configure"));
  }
}

TEST_F(AWSLoginTest, EmptyEnterMeansNoURLAndStopsTheChild) {
  // The child never exits by itself, so only the flow's Kill ends it.
  script = [](FakeLoginChild& c) { c.Emit(false, std::string(kLoginURL) + "\n"); };
  input->Push("\n");
  auto st = Provider().authenticateWithLogin();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "no URL provided");
  EXPECT_TRUE(child->Killed());
}

TEST_F(AWSLoginTest, ForeignAddressIsRefusedWithoutTheCode) {
  script = [](FakeLoginChild& c) { c.Emit(false, std::string(kLoginURL) + "\n"); };
  // A foreign host: nothing is sent, and the code is absent from the error.
  input->Push("http://attacker.example/oauth/callback?code=SECRET\n");
  auto st = Provider().authenticateWithLogin();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("failed to submit callback: refusing"));
  EXPECT_THAT(st.error().Message(), Not(HasSubstr("SECRET")));
  EXPECT_TRUE(http->Requests().empty());
}

TEST_F(AWSLoginTest, SilentChildTimesOutAndIsStopped) {
  // The child prints nothing, so the 30ms URL timeout fires and the child is killed.
  deps.login.urlTimeout = 30ms;
  script = [](FakeLoginChild& c) { c.WaitForEnd(); };
  auto st = Provider().authenticateWithLogin();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("timeout waiting for AWS login URL"));
  EXPECT_TRUE(child->Killed());
}

TEST_F(AWSLoginTest, OutputHeldBackIsShownWhenNoAddressComesInTime) {
  deps.login.urlTimeout = 1500ms;  // room for the script thread to print first
  script = [](FakeLoginChild& c) {
    c.Emit(true, "Waiting for the identity provider...\n");
    // An unfinished line held back is flushed with a newline added.
    c.Emit(false, "partial line without an end");
    c.WaitForEnd();
  };
  auto st = Provider().authenticateWithLogin();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("timeout waiting for AWS login URL"));
  EXPECT_TRUE(child->Killed());
  EXPECT_THAT(err.str(), HasSubstr("Waiting for the identity provider...\n"));
  EXPECT_THAT(out.str(), HasSubstr("partial line without an end\n"));
}

TEST_F(AWSLoginTest, AfterTheCallbackTheCredentialsDecide) {
  // The child never exits after the callback. Success can only come from the credentials check,
  // and failure arrives after 20ms.
  deps.login.callbackTimeout = 20ms;
  for (bool works : {true, false}) {
    SCOPED_TRACE(works);
    ResetConsole();
    // ResetConsole dropped the provider, so the next Provider() uses this new runner and its
    // queued answers.
    runner = std::make_shared<FakeRunner>();
    deps.runner = runner;
    // A "not signed in" answer cached just before must not decide the outcome.
    runner->Then(kSTSCall, "", false);
    runner->Then(kSTSCall, "{}", works);
    // Uses up the first, failing STS answer, so the flow's own check must ask again and get the
    // second.
    EXPECT_FALSE(Provider().IsAuthenticated());
    script = [](FakeLoginChild& c) {
      c.Emit(false, std::string(kLoginURL) + "\n");
      c.WaitForEnd();
    };
    input->Push(std::string(kPaste) + "\n");
    auto st = Provider().authenticateWithLogin();
    if (works) {
      EXPECT_TRUE(st);
      EXPECT_THAT(out.str(), HasSubstr("[+] AWS login successful!"));
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), "aws login timed out after callback");
    }
    EXPECT_TRUE(child->Killed());
  }
}

TEST_F(AWSLoginTest, CtrlCAfterTheCallbackCancelsOnlyTheLogin) {
  script = [](FakeLoginChild& c) {
    c.Emit(false, std::string(kLoginURL) + "\n");
    c.WaitForEnd();
  };
  // The interrupt flag goes up while the callback request is being answered, so the cancel is seen
  // after the callback was sent.
  http->BeforeAnswer([this] { interrupted = true; });
  input->Push(std::string(kPaste) + "\n");
  auto st = Provider().authenticateWithLogin();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "aws login canceled");
  EXPECT_TRUE(child->Killed());
}

// Row order: a region from the environment runs nothing; a region from `configure get` runs one
// command; a failed get leads to a prompt where blank means us-east-1; a blank get value counts as
// unset and the typed region is trimmed; a failed set is returned.
TEST_F(AWSLoginTest, RegionIsAskedOnlyWhenNothingSetsIt) {
  struct Case {
    std::optional<std::string> env;
    platform::ProcessResult get;
    std::string typed;
    std::vector<std::string> want;
    int setExit;
    std::string error;
  } cases[] = {
      {"ap-south-1", {}, "", {}, 0, ""},
      {std::nullopt, Exit(0, "eu-west-2\n"), "", {"aws configure get region"}, 0, ""},
      {std::nullopt,
       Exit(1),
       "\n",
       {"aws configure get region", "aws configure set region us-east-1"},
       0,
       ""},
      {std::nullopt,
       Exit(0, "  \n"),
       "  sa-east-1 \n",
       {"aws configure get region", "aws configure set region sa-east-1"},
       0,
       ""},
      {std::nullopt,
       Exit(1),
       "\n",
       {"aws configure get region", "aws configure set region us-east-1"},
       1,
       "failed to set AWS region: exit status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ResetConsole();
    envRegion = c.env;
    processAnswers["aws configure get region"] = c.get;
    // Both set commands get this row's exit code, whichever region ends up chosen.
    processAnswers["aws configure set region us-east-1"] = Exit(c.setExit);
    processAnswers["aws configure set region sa-east-1"] = Exit(c.setExit);
    input->Push(c.typed);
    auto st = Provider().ensureAWSRegionConfigured();
    EXPECT_EQ(ProcessLines(), c.want);
    // Exactly two commands run means a prompt was shown; a single `configure get` or none means no
    // prompt.
    bool prompted = c.want.size() == 2;
    EXPECT_EQ(out.str().find("Enter AWS region (default: us-east-1): ") != std::string::npos,
              prompted);
    if (c.error.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.error);
    }
    if (prompted) {
      // The set command after a prompt runs on the console streams.
      EXPECT_EQ(processes[1].streams, platform::Streams::kConsole);
    }
  }
}

}  // namespace
}  // namespace skerrymoor::cloud
