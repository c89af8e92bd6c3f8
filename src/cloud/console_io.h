// The console an interactive sign-in talks to, replaceable in tests.
#pragma once

#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "common/error.h"
#include "platform/process.h"

namespace skerrymoor::cloud {

struct ConsoleIO {
  std::istream* in = &std::cin;
  std::ostream* out = &std::cout;
  // One line read without echo; nullopt at end of input.
  std::function<std::optional<std::string>()> readSecret;
  // Starts a child outside the runner (nothing logged).
  std::function<common::Result<platform::ProcessResult>(const platform::ProcessOptions&)>
      runProcess;
  std::function<void(const std::string&)> openBrowser;

  // The real console.
  static ConsoleIO Real();
  // The first word of one line ("" at end of input).
  std::string ReadWord() const;
  // One whole line ("" at end of input).
  std::string ReadLine() const;
};

}  // namespace skerrymoor::cloud
