// The console sign-in of the AWS adapter: the tool's browser login bridged by
// a pasted callback address, and the pieces it is made of.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "cloud/console_io.h"
#include "common/error.h"
#include "platform/http.h"
#include "platform/process.h"

namespace skerrymoor::cloud {

// The first "http://" or "https://" followed by at least one non-blank byte,
// up to the next blank (only the first 64 KiB of the text are searched).
std::optional<std::string> findFirstURL(std::string_view text);

// Turns pasted text into one address: trimmed, bracketed-paste markers removed,
// the first http(s) address if there is one (else the whole text), quotes
// trimmed from both ends, white space removed. Empty when nothing is left.
std::string sanitizeCallbackURL(std::string_view pasted);

// The address with its query and fragment cut off (scheme, host, port, path),
// for messages: the query carries a one-time sign-in code.
std::string redactCallbackURL(std::string_view url);

// Delivers the pasted callback to the tool's own listener with one GET (5 s
// limit). Only plain HTTP to the loopback interface (127.0.0.1, ::1,
// localhost) is sent; anything else is refused without a request. Any thread.
common::Status submitAWSCallback(platform::HttpClient& http, std::string_view url);

// A started `aws login` child as the sign-in sees it.
class LoginChild {
 public:
  virtual ~LoginChild() = default;
  // Blocks until the child has ended. Called once, by the waiter thread.
  virtual common::Result<platform::ProcessResult> Wait() = 0;
  // Ends the child; Wait() returns soon after. Any thread.
  virtual void Kill() = 0;
};

// Starts the child described by `options` (its streams piped, no standard
// input) and hands its output bytes to `onOutput` as they arrive, on a thread
// of the starter's. A failure to start may also show up as Wait()'s error.
using LoginChildStarter = std::function<common::Result<std::unique_ptr<LoginChild>>(
    const platform::ProcessOptions& options,
    std::function<void(bool fromStderr, std::string_view bytes)> onOutput)>;

// The real starter: platform::RunProcess on a thread of its own.
LoginChildStarter RealLoginChildStarter();

// Whether Ctrl+C arrived since the watch began.
class InterruptWatch {
 public:
  virtual ~InterruptWatch() = default;
  virtual bool Fired() const = 0;
};

// Everything the console sign-in touches; tests script each part.
struct AWSLoginIO {
  std::istream* in = nullptr;
  // The console's shared line reader; when null, the adapter reads `in`
  // through a reader of its own.
  ConsoleLineReader* reader = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // Runs the direct commands (`aws configure ...`): console-attached or captured.
  std::function<common::Result<platform::ProcessResult>(const platform::ProcessOptions&)>
      runProcess;
  LoginChildStarter startLoginChild;
  // Begins watching for Ctrl+C (which then no longer ends the program).
  std::function<std::unique_ptr<InterruptWatch>()> watchInterrupt;
  std::shared_ptr<platform::HttpClient> http;
  // How long the login may take to print its address, and how long it may
  // run on after the callback was delivered.
  std::chrono::milliseconds urlTimeout{50000};
  std::chrono::milliseconds callbackTimeout{30000};
  // Granularity of the waits for the child, the console and Ctrl+C.
  std::chrono::milliseconds pollInterval{50};
  // `in` is the process's standard input (see ConsoleLineReader).
  bool inputOutlivesUs = false;
};

// The real console: std::cin/cout/cerr, platform processes, Ctrl+C capture and
// the platform HTTP client.
AWSLoginIO RealAWSLoginIO();

}  // namespace skerrymoor::cloud
