// Windows console key records to keys. Pure and portable (no console calls,
// no Windows headers), so the mapping is tested on every platform with records
// made up by the test. The Windows backend copies the fields of each
// KEY_EVENT_RECORD into a ConsoleKeyRecord and feeds it here.
#pragma once

#include <cstdint>
#include <optional>

#include "tui/event.h"

namespace skerrymoor::tui {

// The virtual-key codes the decoding looks at, with the values the console
// reports (the Windows backend checks them against <windows.h>).
namespace vk {
inline constexpr uint16_t kBack = 0x08;
inline constexpr uint16_t kTab = 0x09;
inline constexpr uint16_t kReturn = 0x0D;
inline constexpr uint16_t kShift = 0x10;
inline constexpr uint16_t kControl = 0x11;
inline constexpr uint16_t kMenu = 0x12;  // Alt
inline constexpr uint16_t kCapital = 0x14;
inline constexpr uint16_t kEscape = 0x1B;
inline constexpr uint16_t kSpace = 0x20;
inline constexpr uint16_t kPrior = 0x21;  // PgUp
inline constexpr uint16_t kNext = 0x22;   // PgDn
inline constexpr uint16_t kEnd = 0x23;
inline constexpr uint16_t kHome = 0x24;
inline constexpr uint16_t kLeft = 0x25;
inline constexpr uint16_t kUp = 0x26;
inline constexpr uint16_t kRight = 0x27;
inline constexpr uint16_t kDown = 0x28;
inline constexpr uint16_t kInsert = 0x2D;
inline constexpr uint16_t kDelete = 0x2E;
inline constexpr uint16_t kLWin = 0x5B;
inline constexpr uint16_t kRWin = 0x5C;
inline constexpr uint16_t kF1 = 0x70;
inline constexpr uint16_t kF12 = 0x7B;
inline constexpr uint16_t kNumLock = 0x90;
inline constexpr uint16_t kScroll = 0x91;
}  // namespace vk

// Bits of dwControlKeyState, with the console's values.
namespace ctrlstate {
inline constexpr uint32_t kRightAlt = 0x0001;
inline constexpr uint32_t kLeftAlt = 0x0002;
inline constexpr uint32_t kRightCtrl = 0x0004;
inline constexpr uint32_t kLeftCtrl = 0x0008;
inline constexpr uint32_t kShift = 0x0010;
}  // namespace ctrlstate

// The parts of a KEY_EVENT_RECORD the decoding needs.
struct ConsoleKeyRecord {
  bool keyDown = true;
  uint16_t virtualKey = 0;    // wVirtualKeyCode
  char16_t ch = 0;            // uChar.UnicodeChar
  uint32_t controlState = 0;  // dwControlKeyState
};

// One key-down record (its UTF-16 unit already joined into a whole character)
// to a key, or nothing for records that are no key (a modifier alone, a
// control character we do not use). The keys match what the POSIX backend
// delivers for the same keystroke: Ctrl-H, Ctrl-I and Ctrl-M/Ctrl-J come as
// Backspace, Tab and Enter; Ctrl-C is the key kCtrlC; AltGr characters are
// plain characters. Any thread.
std::optional<KeyEvent> DecodeConsoleKey(uint16_t virtualKey, char32_t ch, uint32_t controlState);

// Owned by the UI loop thread (the console backend's reader). Skips key-up
// records (except the Alt release that carries an Alt+numpad character) and
// keeps the high half of a surrogate pair until the record with the low half.
class ConsoleKeyDecoder {
 public:
  std::optional<KeyEvent> Feed(const ConsoleKeyRecord& record);

 private:
  char16_t highSurrogate_ = 0;
};

}  // namespace skerrymoor::tui
