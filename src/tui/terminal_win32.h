// Windows console key records to keys: pure (no console calls), so the
// mapping is tested with records made up by the test.
#pragma once

#include <cstdint>
#include <optional>

#include "tui/event.h"

namespace skerrymoor::tui {

// The parts of a KEY_EVENT_RECORD the decoding needs.
struct ConsoleKeyRecord {
  bool keyDown = true;
  uint16_t virtualKey = 0;   // wVirtualKeyCode
  char16_t ch = 0;           // uChar.UnicodeChar
  uint32_t controlState = 0; // dwControlKeyState
};

// Owned by the UI loop thread (the console backend's reader). Keeps the high
// half of a surrogate pair until the record with the low half arrives.
class ConsoleKeyDecoder {
 public:
  std::optional<KeyEvent> Feed(const ConsoleKeyRecord& record);

 private:
  char16_t highSurrogate_ = 0;
};

}  // namespace skerrymoor::tui
