#include "tui/console_keys.h"

#include "tui/text.h"

namespace skerrymoor::tui {
namespace {

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A control character as the POSIX parser reads the same byte, so pasted text
// and keys without a virtual-key code behave alike on both platforms.
std::optional<KeyEvent> ControlCharKey(char32_t c, uint8_t mods) {
  switch (c) {
    case 0x09:
      return KeyEvent::Of(Key::kTab, mods);
    case 0x0A:
    case 0x0D:
      return KeyEvent::Of(Key::kEnter, mods);
    case 0x08:
    case 0x7F:
      return KeyEvent::Of(Key::kBackspace, mods);
    case 0x1B:
      return KeyEvent::Of(Key::kEsc);
    default:
      break;
  }
  if (c >= 1 && c <= 26) {
    return KeyEvent::Of(static_cast<Key>(static_cast<int>(Key::kCtrlA) + static_cast<int>(c - 1)),
                        mods);
  }
  return std::nullopt;  // NUL (no character), Ctrl-\ ] ^ _: not keys here either
}

}  // namespace

std::optional<KeyEvent> DecodeConsoleKey(uint16_t virtualKey, char32_t ch, uint32_t controlState) {
  const bool ctrl = (controlState & (ctrlstate::kLeftCtrl | ctrlstate::kRightCtrl)) != 0;
  const bool alt = (controlState & (ctrlstate::kLeftAlt | ctrlstate::kRightAlt)) != 0;
  const bool shift = (controlState & ctrlstate::kShift) != 0;
  // AltGr is reported as Ctrl+Alt with the character it makes ("@" on a German
  // layout): that is a plain character, not a chord.
  const bool altGr = ctrl && alt && ch >= 0x20 && ch != 0x7F;
  const bool chordCtrl = ctrl && !altGr;
  const bool chordAlt = alt && !altGr;
  uint8_t mods = kModNone;
  if (shift) {
    mods |= kModShift;
  }
  if (chordAlt) {
    mods |= kModAlt;
  }
  if (chordCtrl) {
    mods |= kModCtrl;
  }
  const uint8_t altOnly = chordAlt ? uint8_t{kModAlt} : uint8_t{kModNone};

  switch (virtualKey) {
    case vk::kUp:
      return KeyEvent::Of(Key::kUp, mods);
    case vk::kDown:
      return KeyEvent::Of(Key::kDown, mods);
    case vk::kLeft:
      return KeyEvent::Of(Key::kLeft, mods);
    case vk::kRight:
      return KeyEvent::Of(Key::kRight, mods);
    case vk::kHome:
      return KeyEvent::Of(Key::kHome, mods);
    case vk::kEnd:
      return KeyEvent::Of(Key::kEnd, mods);
    case vk::kPrior:
      return KeyEvent::Of(Key::kPgUp, mods);
    case vk::kNext:
      return KeyEvent::Of(Key::kPgDn, mods);
    case vk::kInsert:
      return KeyEvent::Of(Key::kInsert, mods);
    case vk::kDelete:
      return KeyEvent::Of(Key::kDelete, mods);
    // A terminal sends the same byte for these whatever Shift or Ctrl say.
    case vk::kEscape:
      return KeyEvent::Of(Key::kEsc);
    case vk::kReturn:
      return KeyEvent::Of(Key::kEnter, altOnly);
    case vk::kBack:
      return KeyEvent::Of(Key::kBackspace, altOnly);
    case vk::kTab:
      return shift ? KeyEvent::Of(Key::kBacktab) : KeyEvent::Of(Key::kTab, altOnly);
    case vk::kShift:
    case vk::kControl:
    case vk::kMenu:
    case vk::kCapital:
    case vk::kNumLock:
    case vk::kScroll:
    case vk::kLWin:
    case vk::kRWin:
      return std::nullopt;  // a modifier alone is not a key
    default:
      break;
  }
  if (virtualKey >= vk::kF1 && virtualKey <= vk::kF12) {
    return KeyEvent::Of(static_cast<Key>(static_cast<int>(Key::kF1) + (virtualKey - vk::kF1)),
                        mods);
  }
  char32_t c = ch;
  if (chordCtrl) {
    if (virtualKey == vk::kSpace) {
      return KeyEvent::Of(Key::kCtrlSpace, altOnly);
    }
    // Ctrl+letter normally carries the control character (Ctrl-C is 3);
    // some consoles leave it out or keep the letter: the key code decides.
    if (virtualKey >= 'A' && virtualKey <= 'Z' && (c == 0 || c >= 0x20)) {
      c = static_cast<char32_t>(virtualKey - 'A' + 1);
    }
  }
  if (c < 0x20 || c == 0x7F) {
    return ControlCharKey(c, altOnly);
  }
  if (IsControl(c) || IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF) {
    return std::nullopt;
  }
  // A printable character: Shift is already in the character itself.
  return KeyEvent::Rune(c, altOnly);
}

std::optional<KeyEvent> ConsoleKeyDecoder::Feed(const ConsoleKeyRecord& r) {
  const bool altNumpad = !r.keyDown && r.virtualKey == vk::kMenu && r.ch != 0;
  if (!r.keyDown && !altNumpad) {
    return std::nullopt;
  }
  char32_t c = r.ch;
  if (IsHighSurrogate(c)) {
    highSurrogate_ = r.ch;  // the low half follows in the next record
    return std::nullopt;
  }
  if (IsLowSurrogate(c)) {
    if (highSurrogate_ == 0) {
      return std::nullopt;  // a stray low half
    }
    c = 0x10000 + ((static_cast<char32_t>(highSurrogate_) - 0xD800) << 10) + (c - 0xDC00);
    highSurrogate_ = 0;
  } else if (c != 0) {
    highSurrogate_ = 0;  // a high half not followed by its low half is dropped
  }
  if (altNumpad) {
    // The character typed as Alt+digits: Alt is not part of it.
    return DecodeConsoleKey(0, c, 0);
  }
  return DecodeConsoleKey(r.virtualKey, c, r.controlState);
}

}  // namespace skerrymoor::tui
