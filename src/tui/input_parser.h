// Turns the bytes a terminal sends into key events. Pure: it never reads a
// clock or a handle, so tests feed bytes and elapsed time and check the keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/event.h"

namespace skerrymoor::tui {

// Owned by one thread (the terminal backend's reader).
class InputParser {
 public:
  // How long a lone Esc (or an unfinished sequence) waits for the rest of an
  // escape sequence before it counts as the Esc key.
  static constexpr int kEscDelayMs = 50;

  // Adds bytes; returns the keys they complete. Bytes that may begin a longer
  // sequence are kept until more bytes or enough elapsed time arrive.
  std::vector<KeyEvent> Feed(std::string_view bytes);
  // Reports `ms` milliseconds without new bytes; once kEscDelayMs have passed
  // since the last byte, what is pending is flushed (a lone Esc becomes Esc).
  std::vector<KeyEvent> Elapsed(int ms);
  // True while bytes wait for the rest of a sequence: the backend should then
  // poll with a timeout and call Elapsed.
  bool Pending() const { return !buffer_.empty(); }

 private:
  // Parses as much of buffer_ as possible; with `flush` nothing is kept back.
  void Parse(bool flush, std::vector<KeyEvent>& out);

  std::string buffer_;
  int waitedMs_ = 0;
};

}  // namespace skerrymoor::tui
