// Windows console key records to keys: the same keystroke must give the same
// key as the POSIX parser gives for the bytes a terminal sends for it.
#include "tui/console_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace skerrymoor::tui {
namespace {

using namespace ctrlstate;

constexpr uint32_t kCtrl = kLeftCtrl;
constexpr uint32_t kAlt = kLeftAlt;
constexpr uint32_t kAltGr = kLeftCtrl | kRightAlt;  // how the console reports AltGr

ConsoleKeyRecord Down(uint16_t virtualKey, char16_t ch, uint32_t state = 0) {
  return ConsoleKeyRecord{true, virtualKey, ch, state};
}

std::string Name(const std::optional<KeyEvent>& k) { return k ? KeyName(*k) : "-"; }

TEST(ConsoleKeysTest, RecordsToKeys) {
  struct Case {
    uint16_t vk;
    char16_t ch;
    uint32_t state;
    std::string key;  // KeyName, or "-" for no key
  };
  const Case cases[] = {
      // Characters: Shift is in the character, Alt is a modifier, AltGr is not.
      {'Q', u'q', 0, "Rune[q]"},
      {'Q', u'Q', kShift, "Rune[Q]"},
      {'X', u'x', kAlt, "Alt+Rune[x]"},
      {'X', u'X', kAlt | kShift, "Alt+Rune[X]"},
      {'Q', u'@', kAltGr, "Rune[@]"},
      {'E', u'€', kAltGr, "Rune[€]"},
      {0, u'é', 0, "Rune[é]"},
      {0xE7 /* VK_PACKET: injected text */, u'中', 0, "Rune[中]"},
      {vk::kSpace, u' ', 0, "Rune[ ]"},
      {'1', u'1', 0, "Rune[1]"},
      // Ctrl+letter: the control character, or only the key code.
      {'C', 3, kCtrl, "Ctrl+C"},
      {'C', 3, kRightCtrl, "Ctrl+C"},
      {'C', 0, kCtrl, "Ctrl+C"},
      {'C', u'c', kCtrl, "Ctrl+C"},
      {'A', 1, kCtrl | kShift, "Ctrl+A"},
      {'Z', 26, kCtrl, "Ctrl+Z"},
      {'X', 24, kCtrl | kAlt, "Alt+Ctrl+X"},
      // As on a terminal, Ctrl-H/I/J/M are Backspace, Tab, Enter.
      {'H', 8, kCtrl, "Backspace"},
      {'I', 9, kCtrl, "Tab"},
      {'J', 10, kCtrl, "Enter"},
      {'M', 13, kCtrl, "Enter"},
      {vk::kSpace, u' ', kCtrl, "Ctrl+Space"},
      {vk::kSpace, 0, kCtrl, "Ctrl+Space"},
      {0xDB /* [ */, 0x1B, kCtrl, "Esc"},
      {0xDC /* \ */, 0x1C, kCtrl, "-"},
      {'1', 0, kCtrl, "-"},
      // Navigation keys keep every modifier.
      {vk::kUp, 0, 0, "Up"},
      {vk::kDown, 0, kShift, "Shift+Down"},
      {vk::kLeft, 0, kCtrl, "Ctrl+Left"},
      {vk::kRight, 0, kAlt, "Alt+Right"},
      {vk::kHome, 0, 0, "Home"},
      {vk::kEnd, 0, 0, "End"},
      {vk::kPrior, 0, 0, "PgUp"},
      {vk::kNext, 0, 0, "PgDn"},
      {vk::kInsert, 0, 0, "Insert"},
      {vk::kDelete, 0, 0, "Delete"},
      {vk::kF1, 0, 0, "F1"},
      {vk::kF1 + 4, 0, 0, "F5"},
      {vk::kF12, 0, kShift, "Shift+F12"},
      {vk::kF12 + 1 /* F13 */, 0, 0, "-"},
      // Editing keys: only Alt survives, as on a terminal.
      {vk::kReturn, u'\r', 0, "Enter"},
      {vk::kReturn, u'\n', kCtrl, "Enter"},
      {vk::kReturn, u'\r', kAlt, "Alt+Enter"},
      {vk::kBack, 8, 0, "Backspace"},
      {vk::kBack, 0x7F, kCtrl, "Backspace"},
      {vk::kTab, u'\t', 0, "Tab"},
      {vk::kTab, u'\t', kShift, "Backtab"},
      {vk::kTab, u'\t', kCtrl, "Tab"},
      {vk::kEscape, 0x1B, 0, "Esc"},
      {vk::kEscape, 0x1B, kShift, "Esc"},
      {vk::kEscape, 0, 0, "Esc"},  // wine's console leaves the character out
      // Control characters without a key code (pasted text) read like bytes.
      {0, u'\r', 0, "Enter"},
      {0, u'\n', 0, "Enter"},
      {0, u'\t', 0, "Tab"},
      {0, 0x7F, 0, "Backspace"},
      {0, 0x1B, 0, "Esc"},
      {0, 0x9B /* C1 CSI */, 0, "-"},
      {0, 0, 0, "-"},
      // Modifiers and locks alone are no keys.
      {vk::kShift, 0, kShift, "-"},
      {vk::kControl, 0, kCtrl, "-"},
      {vk::kMenu, 0, kAlt, "-"},
      {vk::kCapital, 0, 0, "-"},
      {vk::kLWin, 0, 0, "-"},
  };
  for (const Case& c : cases) {
    ConsoleKeyDecoder decoder;
    EXPECT_EQ(Name(decoder.Feed(Down(c.vk, c.ch, c.state))), c.key)
        << "vk " << c.vk << " char " << static_cast<uint32_t>(c.ch) << " state " << c.state;
    EXPECT_EQ(Name(DecodeConsoleKey(c.vk, c.ch, c.state)), c.key) << "vk " << c.vk;
  }
}

TEST(ConsoleKeysTest, KeyUpRecordsAreNoKeysExceptAltNumpad) {
  ConsoleKeyDecoder decoder;
  EXPECT_EQ(decoder.Feed(ConsoleKeyRecord{false, 'Q', u'q', 0}), std::nullopt);
  EXPECT_EQ(decoder.Feed(ConsoleKeyRecord{false, vk::kUp, 0, 0}), std::nullopt);
  EXPECT_EQ(decoder.Feed(ConsoleKeyRecord{false, vk::kMenu, 0, 0}), std::nullopt);
  // Alt+0233 delivers "é" on the release of Alt; Alt is not part of it.
  EXPECT_EQ(decoder.Feed(ConsoleKeyRecord{false, vk::kMenu, u'é', kAlt}), KeyEvent::Rune(U'é'));
}

TEST(ConsoleKeysTest, JoinsSurrogatePairsAcrossRecords) {
  ConsoleKeyDecoder decoder;
  EXPECT_EQ(decoder.Feed(Down(0, 0xD83D)), std::nullopt);
  // A modifier record between the halves does not lose the high half.
  EXPECT_EQ(decoder.Feed(Down(vk::kShift, 0, kShift)), std::nullopt);
  EXPECT_EQ(decoder.Feed(Down(0, 0xDE00)), KeyEvent::Rune(U'\U0001F600'));
  // Alt applies to the whole character.
  EXPECT_EQ(decoder.Feed(Down(0, 0xD83D, kAlt)), std::nullopt);
  EXPECT_EQ(decoder.Feed(Down(0, 0xDE00, kAlt)), KeyEvent::Rune(U'\U0001F600', kModAlt));
  // A stray low half is dropped; a high half followed by a character is
  // dropped and the character kept; halves never leak out as runes.
  EXPECT_EQ(decoder.Feed(Down(0, 0xDE00)), std::nullopt);
  EXPECT_EQ(decoder.Feed(Down(0, 0xD83D)), std::nullopt);
  EXPECT_EQ(decoder.Feed(Down('A', u'a')), KeyEvent::Rune(U'a'));
  EXPECT_EQ(decoder.Feed(Down(0, 0xDE00)), std::nullopt);
  EXPECT_EQ(DecodeConsoleKey(0, 0xD83D, 0), std::nullopt);
}

}  // namespace
}  // namespace skerrymoor::tui
