// Input events: keys and terminal resizes.
#pragma once

#include <cstdint>
#include <string>

namespace skerrymoor::tui {

enum class Key : uint8_t {
  kNone,
  kRune,  // a printable character, in KeyEvent::rune
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kInsert,
  kDelete,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kTab,
  kBacktab,  // Shift-Tab
  kEnter,
  kBackspace,
  kEsc,
  kCtrlSpace,
  // Ctrl-A .. Ctrl-Z, except the ones that are Tab (I), Enter (M) and
  // Backspace (H) on a terminal: those come as kTab, kEnter, kBackspace.
  kCtrlA,
  kCtrlB,
  kCtrlC,
  kCtrlD,
  kCtrlE,
  kCtrlF,
  kCtrlG,
  kCtrlH,
  kCtrlI,
  kCtrlJ,
  kCtrlK,
  kCtrlL,
  kCtrlM,
  kCtrlN,
  kCtrlO,
  kCtrlP,
  kCtrlQ,
  kCtrlR,
  kCtrlS,
  kCtrlT,
  kCtrlU,
  kCtrlV,
  kCtrlW,
  kCtrlX,
  kCtrlY,
  kCtrlZ,
};

enum Modifier : uint8_t {
  kModNone = 0,
  kModShift = 1,
  kModAlt = 2,
  kModCtrl = 4,
};

struct KeyEvent {
  Key key = Key::kNone;
  char32_t rune = 0;  // for kRune
  uint8_t mods = kModNone;

  static KeyEvent Rune(char32_t r, uint8_t m = kModNone) { return {Key::kRune, r, m}; }
  static KeyEvent Of(Key k, uint8_t m = kModNone) { return {k, 0, m}; }
  bool IsRune(char32_t r) const { return key == Key::kRune && rune == r; }
  bool operator==(const KeyEvent&) const = default;
};

// The key a vi-style letter stands for in lists, tables and text views: j, k,
// g and G are Down, Up, Home and End; with `columns` h and l are Left and
// Right. Other keys come back unchanged (other letters as kRune).
constexpr Key NavigationKey(const KeyEvent& ev, bool columns) {
  if (ev.key != Key::kRune) {
    return ev.key;
  }
  switch (ev.rune) {
    case 'j':
      return Key::kDown;
    case 'k':
      return Key::kUp;
    case 'g':
      return Key::kHome;
    case 'G':
      return Key::kEnd;
    case 'h':
      return columns ? Key::kLeft : Key::kRune;
    case 'l':
      return columns ? Key::kRight : Key::kRune;
    default:
      return Key::kRune;
  }
}

// A readable name for tests and logs: "Down", "Rune[q]", "Alt+Rune[x]", "Ctrl+C".
std::string KeyName(const KeyEvent& ev);

struct Event {
  enum class Type : uint8_t { kKey, kResize };
  Type type = Type::kKey;
  KeyEvent key;
  int cols = 0;  // kResize
  int rows = 0;

  static Event FromKey(KeyEvent k) { return Event{Type::kKey, k, 0, 0}; }
  static Event Resize(int c, int r) { return Event{Type::kResize, {}, c, r}; }
  bool operator==(const Event&) const = default;
};

}  // namespace skerrymoor::tui
