// The terminal behind the application: a POSIX tty, the Windows console, or
// an off-screen fake in tests. The application only writes bytes (VT
// sequences, which the Windows console also understands) and takes events.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "tui/event.h"

namespace skerrymoor::tui {

struct Size {
  int cols = 0;
  int rows = 0;
  bool operator==(const Size&) const = default;
};

// Init, Fini, Write, Size and Poll are called by the UI loop thread only;
// Interrupt by any thread.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Enters full-screen mode: raw input, alternate screen, hidden cursor. Every
  // change is undone by Fini, by the destructor, at exit and on a fatal signal.
  virtual common::Status Init() = 0;
  // Restores the terminal to how Init found it. Safe to call twice.
  virtual void Fini() = 0;
  virtual Size GetSize() = 0;
  // Writes all bytes (one frame in one call).
  virtual common::Status Write(std::string_view bytes) = 0;
  // Waits up to `timeout` for input; returns the decoded events (keys and
  // resizes), possibly none (timeout or Interrupt).
  virtual std::vector<Event> Poll(std::chrono::milliseconds timeout) = 0;
  // Makes a running or the next Poll return at once. Any thread.
  virtual void Interrupt() = 0;
};

// The terminal of this process's console (the POSIX tty or the Windows console).
std::unique_ptr<Terminal> NewConsoleTerminal();

}  // namespace skerrymoor::tui
