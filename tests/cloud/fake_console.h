// A scripted console for the interactive sign-ins: typed input, a secret
// prompt, a browser that only records, and console children that answer in
// turn. Test thread only.
#pragma once

#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cloud/console_io.h"

namespace skerrymoor::cloud::testing {

struct FakeConsole {
  std::istringstream in;
  std::ostringstream out;
  std::vector<std::string> opened;                 // addresses the browser was asked to open
  std::vector<platform::ProcessOptions> children;  // every console child, in order
  // The next children's outcomes; once they run out a child exits 0.
  std::deque<common::Result<platform::ProcessResult>> childAnswers;
  // What the hidden prompt reads, every time it is asked.
  std::optional<std::string> secret;

  // Replaces what is typed (the whole input from here on) and the secret, for
  // a console handed out earlier by IO.
  void Type(const std::string& typed, std::optional<std::string> hidden = std::nullopt) {
    in.clear();
    in.str(typed);
    secret = std::move(hidden);
  }

  // The console over these fakes, with `typed` as the whole input and `hidden`
  // as what the hidden prompt reads until Type changes them. It refers to this
  // object: keep it alive.
  ConsoleIO IO(const std::string& typed = "", std::optional<std::string> hidden = std::nullopt) {
    Type(typed, std::move(hidden));
    ConsoleIO io;
    io.in = &in;
    io.out = &out;
    io.readSecret = [this] { return secret; };
    io.openBrowser = [this](const std::string& url) { opened.push_back(url); };
    io.runProcess =
        [this](const platform::ProcessOptions& o) -> common::Result<platform::ProcessResult> {
      children.push_back(o);
      if (childAnswers.empty()) {
        return platform::ProcessResult{};
      }
      auto answer = childAnswers.front();
      childAnswers.pop_front();
      return answer;
    };
    return io;
  }
};

}  // namespace skerrymoor::cloud::testing
