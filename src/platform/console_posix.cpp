#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <iostream>

#include "platform/console.h"

namespace skerrymoor::platform {

bool IsTerminal(StdStream stream) {
  switch (stream) {
    case StdStream::kIn: return ::isatty(STDIN_FILENO) == 1;
    case StdStream::kOut: return ::isatty(STDOUT_FILENO) == 1;
    case StdStream::kErr: return ::isatty(STDERR_FILENO) == 1;
  }
  return false;
}

// POSIX terminals take escape codes and the locale's encoding as they are;
// a "dumb" terminal takes no cursor movement.
ConsoleOutput PrepareConsoleOutput() {
  if (::isatty(STDOUT_FILENO) != 1) {
    return ConsoleOutput::kNotTerminal;
  }
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") {
    return ConsoleOutput::kPlain;
  }
  return ConsoleOutput::kAnsi;
}

void RestoreConsoleOutput() {}

std::optional<std::string> ReadSecretLine() {
  termios old {};
  bool restore = false;
  if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &old) == 0) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    restore = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  std::string line;
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (restore) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
  }
  if (!ok) {
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

}  // namespace skerrymoor::platform
