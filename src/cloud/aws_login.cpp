// The AWS console sign-in: the tool's browser login with a hand-delivered
// loopback callback, and the fall-backs to `aws configure sso` / `aws configure`.
// The pasted address carries a one-time sign-in code: it is never logged, and
// messages show it redacted.
#include "cloud/aws_login.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iostream>

#include "cloud/aws.h"
#include "cloud/provider_log.h"
#include "cloud/real_runners.h"
#include "common/strings.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/paths.h"

namespace skerrymoor::cloud {

namespace {

using common::Result;
using common::Status;

constexpr size_t kMaxLineBytes = 1u << 20;
constexpr int kInvalidChoiceExit = 252;  // the tool's answer to an unknown command

// Whether the address's query has a "code" parameter.
bool HasSignInCode(std::string_view url) {
  size_t mark = url.find('?');
  if (mark == std::string_view::npos) {
    return false;
  }
  std::string_view query = url.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  for (const std::string& part : common::Split(query, "&")) {
    if (part.starts_with("code=") && part.size() > 5) {
      return true;
    }
  }
  return false;
}

std::string FirstLineTrimmed(std::string_view text) {
  return std::string(common::TrimSpace(text.substr(0, text.find_first_of("\r\n"))));
}

// The real `aws login` child: RunProcess on a thread of its own.
class RealLoginChild final : public LoginChild {
 public:
  RealLoginChild(platform::ProcessOptions options,
                 std::function<void(bool, std::string_view)> onOutput)
      : options_(std::move(options)) {
    options_.onOutput = std::move(onOutput);
    options_.cancel = &cancel_;
    thread_ = std::thread([this] { result_ = platform::RunProcess(options_); });
  }
  ~RealLoginChild() override {
    cancel_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  Result<platform::ProcessResult> Wait() override {
    if (thread_.joinable()) {
      thread_.join();
    }
    return result_;
  }
  void Kill() override { cancel_ = true; }

 private:
  platform::ProcessOptions options_;
  std::atomic<bool> cancel_{false};
  Result<platform::ProcessResult> result_{platform::ProcessResult{}};
  std::thread thread_;
};

class RealInterruptWatch final : public InterruptWatch {
 public:
  bool Fired() const override { return capture_.Fired(); }

 private:
  platform::InterruptCapture capture_;
};

// What the login child's output readers and its waiter share with the flow.
struct LoginState {
  explicit LoginState(std::ostream& o, std::ostream& e) : out(o), err(e) {}

  std::ostream& out;
  std::ostream& err;
  std::mutex consoleMu;  // one writer of the console at a time

  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> url;
  std::optional<Result<platform::ProcessResult>> exit;

  // Touched by the output thread only (and by Finish after it has ended).
  std::string partial[2];
  bool echoing = false;
  std::vector<std::pair<bool, std::string>> held;

  void Say(std::string_view text) {
    std::lock_guard lock(consoleMu);
    out << text << std::flush;
  }

  // The tool's lines, without escape sequences or other control characters.
  void Echo(bool fromStderr, const std::string& line) {
    std::lock_guard lock(consoleMu);
    std::ostream& s = fromStderr ? err : out;
    s << common::SanitizeForTerminal(line) << '\n' << std::flush;
  }

  void FlushHeld() {
    for (const auto& [fromStderr, line] : held) {
      Echo(fromStderr, line);
    }
    held.clear();
  }

  void Line(bool fromStderr, std::string line) {
    bool found = false;
    if (auto match = findFirstURL(line)) {
      std::lock_guard lock(mu);
      if (!url) {
        url = *match;
        found = true;
      }
    }
    if (found) {
      // Output is held back until the login shows an address, so a tool too
      // old to know `aws login` fails without a screen of usage text.
      echoing = true;
      FlushHeld();
    }
    if (echoing) {
      Echo(fromStderr, line);
    } else {
      held.emplace_back(fromStderr, std::move(line));
    }
    if (found) {
      cv.notify_all();
    }
  }

  void Feed(bool fromStderr, std::string_view bytes) {
    std::string& buf = partial[fromStderr ? 1 : 0];
    for (char c : bytes) {
      if (c == '\n') {
        if (!buf.empty() && buf.back() == '\r') {
          buf.pop_back();
        }
        Line(fromStderr, std::move(buf));
        buf.clear();
      } else {
        buf.push_back(c);
        if (buf.size() >= kMaxLineBytes) {
          Line(fromStderr, std::move(buf));
          buf.clear();
        }
      }
    }
  }

  // The last unterminated lines, once the child's output has ended.
  void Finish() {
    for (int i = 0; i < 2; ++i) {
      if (!partial[i].empty()) {
        Line(i == 1, std::move(partial[i]));
        partial[i].clear();
      }
    }
  }
};

// A non-zero exit, a failed start or a kill, as an error.
std::optional<common::Error> ExitFailure(const Result<platform::ProcessResult>& exit) {
  if (!exit) {
    return exit.error();
  }
  if (exit->exitCode != 0 || exit->timedOut || exit->cancelled) {
    return platform::ExitError(*exit);
  }
  return std::nullopt;
}

}  // namespace

LoginChildStarter RealLoginChildStarter() {
  return [](const platform::ProcessOptions& options,
            std::function<void(bool, std::string_view)> onOutput)
             -> Result<std::unique_ptr<LoginChild>> {
    if (!options.argv.empty() && !platform::FindExecutable(options.argv.front())) {
      return common::FailKind(common::kNotInstalled,
                              fmt::format("executable \"{}\" not found", options.argv.front()));
    }
    platform::ProcessOptions o = options;
    o.streams = platform::Streams::kSeparate;
    o.stdinData.reset();
    return std::unique_ptr<LoginChild>(new RealLoginChild(std::move(o), std::move(onOutput)));
  };
}

AWSLoginIO RealAWSLoginIO() {
  AWSLoginIO io;
  io.in = &std::cin;
  io.reader = &ConsoleInputReader();
  io.inputOutlivesUs = true;
  io.out = &std::cout;
  io.err = &std::cerr;
  io.runProcess = [](const platform::ProcessOptions& o) { return platform::RunProcess(o); };
  io.startLoginChild = RealLoginChildStarter();
  io.watchInterrupt = [] { return std::unique_ptr<InterruptWatch>(new RealInterruptWatch()); };
  io.http = std::shared_ptr<platform::HttpClient>(platform::NewHttpClient());
  return io;
}

// ---------------------------------------------------------------- the adapter's sign-in

platform::ProcessOptions AWSProvider::newAWSCommand(const std::vector<std::string>& args) {
  platform::ProcessOptions o;
  o.argv.reserve(args.size() + 1);
  o.argv.push_back("aws");
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = awsCommandEnv();
  return o;
}

ConsoleLineReader& AWSProvider::console() {
  if (deps_.login.reader != nullptr) {
    return *deps_.login.reader;
  }
  if (!console_) {
    console_ = std::make_unique<ConsoleLineReader>(*deps_.login.in, deps_.login.inputOutlivesUs);
  }
  return *console_;
}

Status AWSProvider::ensureAWSRegionConfigured() {
  // The tool honours these before its file, yet `configure get` reads only the file.
  for (std::string_view name : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    if (auto value = deps_.getEnv(name); value && !common::TrimSpace(*value).empty()) {
      return common::Ok();
    }
  }
  AWSLoginIO& io = deps_.login;
  platform::ProcessOptions get = newAWSCommand({"configure", "get", "region"});
  get.streams = platform::Streams::kSeparate;
  auto got = io.runProcess(get);
  if (got && got->exitCode == 0 && !got->timedOut && !common::TrimSpace(got->out).empty()) {
    return common::Ok();
  }
  *io.out << "[*] AWS region is not set yet.\n"
          << "Enter AWS region (default: us-east-1): " << std::flush;
  auto line = console().Take();
  std::string chosen = line ? FirstLineTrimmed(*line) : "";
  if (chosen.empty()) {
    chosen = "us-east-1";
  }
  platform::ProcessOptions set = newAWSCommand({"configure", "set", "region", chosen});
  set.streams = platform::Streams::kConsole;
  auto ran = io.runProcess(set);
  if (!ran) {
    return common::Wrapf(ran.error(), "failed to set AWS region: {}");
  }
  if (auto failure = ExitFailure(*ran)) {
    return common::Wrapf(*failure, "failed to set AWS region: {}");
  }
  return common::Ok();
}

Status AWSProvider::authenticateWithLogin() {
  if (auto st = ensureAWSRegionConfigured(); !st) {
    return st;
  }
  AWSLoginIO& io = deps_.login;
  auto state = std::make_shared<LoginState>(*io.out, *io.err);
  state->Say(
      "[*] Starting AWS login...\n"
      "[*] This will display a URL. Open it in any browser to authenticate.\n\n");

  platform::ProcessOptions options = newAWSCommand({"login"});
  options.streams = platform::Streams::kSeparate;
  auto started = io.startLoginChild(options, [state](bool fromStderr, std::string_view bytes) {
    state->Feed(fromStderr, bytes);
  });
  if (!started) {
    return common::Wrapf(started.error(), "failed to start aws login: {}");
  }
  std::unique_ptr<LoginChild> child = std::move(*started);
  std::thread waiter([state, c = child.get()] {
    auto result = c->Wait();
    state->Finish();
    {
      std::lock_guard lock(state->mu);
      state->exit = std::move(result);
    }
    state->cv.notify_all();
  });
  // On every way out: a child still running is stopped (it would otherwise
  // keep its loopback listener and write into later prompts), and the waiter
  // is joined.
  struct Cleanup {
    LoginChild& child;
    std::thread& waiter;
    LoginState& state;
    ~Cleanup() {
      bool exited = false;
      {
        std::lock_guard lock(state.mu);
        exited = state.exit.has_value();
      }
      if (!exited) {
        child.Kill();
      }
      waiter.join();
    }
  } cleanup{*child, waiter, *state};

  auto exited = [&]() -> std::optional<Status> {
    // Called with state->mu held.
    if (!state->exit) {
      return std::nullopt;
    }
    if (auto failure = ExitFailure(*state->exit)) {
      return common::Wrapf(*failure, "aws login failed: {}");
    }
    return Status(common::Ok());
  };
  auto finish = [&](Status st) -> Status {
    if (st) {
      state->Say("[+] AWS login successful!\n");
    }
    return st;
  };

  // Step 1: the address to open, the child's end, or the time limit.
  std::string loginURL;
  {
    std::unique_lock lock(state->mu);
    state->cv.wait_for(lock, io.urlTimeout, [&] { return state->exit || state->url; });
    if (auto st = exited()) {
      bool missingCommand =
          state->exit->has_value() && (*state->exit)->exitCode == kInvalidChoiceExit && !state->url;
      lock.unlock();
      if (!*st && !missingCommand) {
        // Show why a real login failed; a tool without `aws login` stays
        // quiet. The output has ended: Finish ran before the exit was posted.
        state->FlushHeld();
      }
      if (!*st && missingCommand) {
        return common::Wrapf(st->error(), "{} (this AWS CLI has no aws login: it came with 2.32)");
      }
      return finish(*st);
    }
    if (!state->url) {
      // What the tool printed was held back in case it was an old tool's
      // usage text; now it explains the wait. Stop the child first, so its
      // output has ended when it is shown.
      child->Kill();
      state->cv.wait(lock, [&] { return state->exit.has_value(); });
      lock.unlock();
      state->FlushHeld();
      return common::Fail("timeout waiting for AWS login URL (waited {} seconds)",
                          std::chrono::duration_cast<std::chrono::seconds>(io.urlTimeout).count());
    }
    loginURL = *state->url;
  }
  loginURL = common::SanitizeForTerminal(loginURL);
  state->Say(fmt::format(
      "\n[*] Login URL (copy to any browser):\n{}\n\n"
      "[*] After signing in, your browser will redirect to a localhost URL.\n"
      "[*] It will look like: http://127.0.0.1:XXXXX/oauth/callback?code=...\n\n"
      "[*] Copy that ENTIRE URL from your browser's address bar and paste it here:\n"
      "[*] If the CLI and browser are on the same machine, this can complete automatically.\n"
      "[*] Otherwise, press Enter after pasting to submit the callback.\n"
      "[*] Tip: If you see \"callback returned 400 Bad Request\", your AWS session likely "
      "expired \u2014 re-open the login URL and complete a full sign-in (not just "
      "\"Continue\").\n"
      "> ",
      loginURL));

  // Step 2: the pasted callback, or the child finishing by itself. The
  // address carries the one-time sign-in code: it is typed without echo, like
  // the other providers' keys, so it never stays on the screen. A terminal
  // hands the paste over as it arrives, so that the part of an address broken
  // over lines that follows a line break is seen before the Enter.
  std::optional<Result<std::string>> line;
  {
    platform::EchoOff quiet(platform::TypedInput::kAsTyped);
    console().Start();
    while (!line) {
      {
        std::unique_lock lock(state->mu);
        if (auto st = exited()) {
          lock.unlock();
          return finish(*st);
        }
      }
      line = console().TryTake();
      if (!line) {
        std::unique_lock lock(state->mu);
        state->cv.wait_for(lock, io.pollInterval, [&] { return state->exit.has_value(); });
      }
    }
    quiet.LineEntered();
  }
  if (!*line) {
    return common::Wrapf(line->error(), "failed to read input: {}");
  }
  std::string callback = sanitizeCallbackURL(**line);
  if (callback.empty()) {
    return common::Fail("no URL provided");
  }
  if (auto sent = submitAWSCallback(*io.http, callback); !sent) {
    if (!HasSignInCode(callback)) {
      return common::Wrapf(sent.error(),
                           "failed to submit callback: {} (the pasted address has no sign-in "
                           "code: was it cut short?)");
    }
    return common::Wrapf(sent.error(), "failed to submit callback: {}");
  }
  state->Say("[*] Callback submitted, waiting for AWS to complete...\n");

  // Step 3: the child's end, Ctrl+C (which now ends only the login), or the limit.
  std::unique_ptr<InterruptWatch> interrupt = io.watchInterrupt();
  const auto deadline = std::chrono::steady_clock::now() + io.callbackTimeout;
  while (true) {
    {
      std::unique_lock lock(state->mu);
      if (interrupt != nullptr && interrupt->Fired()) {
        lock.unlock();
        child->Kill();
        return common::Fail("aws login canceled");
      }
      if (auto st = exited()) {
        lock.unlock();
        return finish(*st);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        break;
      }
      state->cv.wait_for(lock, io.pollInterval, [&] { return state->exit.has_value(); });
    }
  }
  // The answer cached before the sign-in says nothing about the new credentials.
  signedIn_.Clear();
  if (IsAuthenticated()) {
    return finish(common::Ok());
  }
  child->Kill();
  return common::Fail("aws login timed out after callback");
}

Status AWSProvider::Authenticate() {
  AWSLoginIO& io = deps_.login;
  *io.out << "\n[*] AWS CLI Authentication\n\n" << std::flush;
  if (auto login = authenticateWithLogin(); !login) {
    // Why the browser login gave way to the choice below. The messages carry
    // no sign-in code: a pasted address appears in them redacted.
    std::string why = common::SanitizeForTerminal(login.error().Message());
    awsLogf("Browser login did not complete: {}", why);
    *io.out << "\n[!] Browser login did not complete: " << why << "\n";
    *io.out << "\n[!] Automatic login unavailable. AWS SSO requires manual setup.\n\n"
            << "[!] Choose an authentication option:\n"
            << "    1. Configure SSO (if your org uses IAM Identity Center)\n"
            << "    2. Use Access Keys (for personal accounts)\n\n"
            << "Choose [1/2]: " << std::flush;
    auto line = console().Take();
    std::vector<std::string> words = line ? common::Fields(*line) : std::vector<std::string>{};
    std::string choice = words.empty() ? "" : words.front();

    auto runAttached = [&](const std::vector<std::string>& args) -> Status {
      platform::ProcessOptions o = newAWSCommand(args);
      o.streams = platform::Streams::kConsole;
      auto ran = io.runProcess(o);
      if (!ran) {
        return std::unexpected(ran.error());
      }
      if (auto failure = ExitFailure(*ran)) {
        return std::unexpected(*failure);
      }
      return common::Ok();
    };
    if (choice == "1") {
      *io.out << "\n[*] Configuring AWS SSO...\n"
              << "[*] You'll need your SSO start URL (e.g., "
                 "https://my-org.awsapps.com/start)\n\n"
              << std::flush;
      if (auto st = runAttached({"configure", "sso"}); !st) {
        return common::Wrapf(st.error(), "aws configure sso failed: {}");
      }
      *io.out << "[+] AWS SSO configured!\n" << std::flush;
    } else {
      *io.out << "\n[*] Running 'aws configure'...\n"
              << "[*] You'll need your AWS Access Key ID and Secret Access Key.\n"
              << "[*] Get these from: AWS Console \u2192 IAM \u2192 Users \u2192 Security "
                 "credentials\n\n"
              << std::flush;
      if (auto st = runAttached({"configure"}); !st) {
        return common::Wrapf(st.error(), "aws configure failed: {}");
      }
      *io.out << "[+] AWS configured!\n" << std::flush;
    }
  }
  signedIn_.Clear();
  return common::Ok();
}

}  // namespace skerrymoor::cloud
