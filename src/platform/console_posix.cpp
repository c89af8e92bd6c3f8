#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string_view>

#include "platform/console.h"
#include "platform/env.h"

namespace skerrymoor::platform {

bool IsTerminal(StdStream stream) {
  switch (stream) {
    case StdStream::kIn:
      return ::isatty(STDIN_FILENO) == 1;
    case StdStream::kOut:
      return ::isatty(STDOUT_FILENO) == 1;
    case StdStream::kErr:
      return ::isatty(STDERR_FILENO) == 1;
  }
  return false;
}

// POSIX terminals take escape codes and the locale's encoding as they are;
// a "dumb" terminal takes no cursor movement.
ConsoleOutput PrepareConsoleOutput() {
  if (::isatty(STDOUT_FILENO) != 1) {
    return ConsoleOutput::kNotTerminal;
  }
  if (GetEnv("TERM") == "dumb") {
    return ConsoleOutput::kPlain;
  }
  return ConsoleOutput::kAnsi;
}

void RestoreConsoleOutput() {}
namespace {

// The mode to restore, for the signal handler as well. One EchoOff at a time.
termios gSavedMode{};
volatile sig_atomic_t gRestorePending = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gPreviousActions[std::size(kEndingSignals)];

// Puts echo back, then lets the signal do what it did before (usually end
// the process). Only async-signal-safe calls.
void RestoreEchoThenReraise(int sig) {
  if (gRestorePending != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedMode);
    gRestorePending = 0;
  }
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] == sig) {
      ::sigaction(sig, &gPreviousActions[i], nullptr);
    }
  }
  ::raise(sig);
}

// The mode and the signal handling as they were before an EchoOff.
void RestoreEchoAndSignals() {
  if (gRestorePending != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedMode);
    gRestorePending = 0;
  }
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &gPreviousActions[i], nullptr);
  }
}

}  // namespace

EchoOff::EchoOff(TypedInput input) {
  termios old{};
  if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &old) != 0) {
    return;
  }
  gSavedMode = old;
  gRestorePending = 1;
  struct sigaction restore {};
  restore.sa_handler = RestoreEchoThenReraise;
  sigemptyset(&restore.sa_mask);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &restore, &gPreviousActions[i]);
  }
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  if (input == TypedInput::kAsTyped) {
    quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
  }
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
    RestoreEchoAndSignals();
    return;
  }
  active_ = true;
  asTyped_ = input == TypedInput::kAsTyped;
}

void EchoOff::LineEntered() {
  // In line mode the terminal echoes the line feed itself (ECHONL).
  if (active_ && asTyped_) {
    (void)!::write(STDOUT_FILENO, "\n", 1);
  }
}

EchoOff::~EchoOff() {
  if (active_) {
    RestoreEchoAndSignals();
  }
}

std::optional<std::string> ReadSecretLine() {
  EchoOff quiet;
  std::string line;
  if (!std::getline(std::cin, line)) {
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

}  // namespace skerrymoor::platform
