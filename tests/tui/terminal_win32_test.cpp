// Console key records to keys (the Windows backend's decoding).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include "tui/terminal_win32.h"

namespace skerrymoor::tui {
namespace {

// Builds a key-down record. The last field holds the console's modifier flags, and 0 means none,
// so most cases below differ only in the key, the character and these flags.
ConsoleKeyRecord Down(uint16_t vk, char16_t ch, uint32_t state = 0) {
  return ConsoleKeyRecord{true, vk, ch, state};
}

TEST(ConsoleKeyDecoderTest, MapsRecordsToKeys) {
  struct Case {
    ConsoleKeyRecord record;
    std::optional<KeyEvent> key;
  };
  const Case cases[] = {
      {Down('Q', u'q'), KeyEvent::Rune(U'q')},
      {Down('Q', u'Q', SHIFT_PRESSED), KeyEvent::Rune(U'Q')},
      {Down('C', 3, LEFT_CTRL_PRESSED), KeyEvent::Of(Key::kCtrlC)},
      {Down('C', 0, RIGHT_CTRL_PRESSED), KeyEvent::Of(Key::kCtrlC)},
      {Down('X', u'x', LEFT_ALT_PRESSED), KeyEvent::Rune(U'x', kModAlt)},
      // AltGr (Ctrl+Alt) with a character is that character: "@" on a German layout.
      {Down('Q', u'@', LEFT_CTRL_PRESSED | RIGHT_ALT_PRESSED), KeyEvent::Rune(U'@')},
      {Down(VK_UP, 0), KeyEvent::Of(Key::kUp)},
      {Down(VK_DOWN, 0, SHIFT_PRESSED), KeyEvent::Of(Key::kDown, kModShift)},
      {Down(VK_NEXT, 0), KeyEvent::Of(Key::kPgDn)},
      {Down(VK_F5, 0), KeyEvent::Of(Key::kF5)},
      {Down(VK_F12, 0), KeyEvent::Of(Key::kF12)},
      {Down(VK_ESCAPE, 0x1b), KeyEvent::Of(Key::kEsc)},
      {Down(VK_RETURN, u'\r'), KeyEvent::Of(Key::kEnter)},
      {Down(VK_BACK, 8), KeyEvent::Of(Key::kBackspace)},
      {Down(VK_TAB, u'\t'), KeyEvent::Of(Key::kTab)},
      {Down(VK_TAB, u'\t', SHIFT_PRESSED), KeyEvent::Of(Key::kBacktab)},
      {Down(VK_SPACE, u' ', LEFT_CTRL_PRESSED), KeyEvent::Of(Key::kCtrlSpace)},
      {Down(VK_SHIFT, 0, SHIFT_PRESSED), std::nullopt},
      {Down(VK_CONTROL, 0, LEFT_CTRL_PRESSED), std::nullopt},
      {ConsoleKeyRecord{false, 'Q', u'q', 0}, std::nullopt},
      {Down(0, u'é'), KeyEvent::Rune(U'é')},
  };
  for (const auto& c : cases) {
    // A new decoder for each case, so no state held from one record, such as a high surrogate, can
    // change the next case's result.
    ConsoleKeyDecoder decoder;
    auto got = decoder.Feed(c.record);
    // On failure the virtual key tells which case it was. The cases with virtual key 0 are told
    // apart by their character alone.
    EXPECT_EQ(got.has_value(), c.key.has_value()) << c.record.virtualKey;
    if (got && c.key) {
      // Events are compared through KeyName, so two events match when their names are equal.
      EXPECT_EQ(KeyName(*got), KeyName(*c.key)) << c.record.virtualKey;
    }
  }
}

TEST(ConsoleKeyDecoderTest, JoinsSurrogatePairsAcrossRecords) {
  ConsoleKeyDecoder decoder;
  // 0xD83D is a high surrogate: the decoder keeps it and yields nothing until the low half comes
  // in the next record.
  EXPECT_EQ(decoder.Feed(Down(0, 0xD83D)), std::nullopt);
  auto key = decoder.Feed(Down(0, 0xDE00));
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, KeyEvent::Rune(U'\U0001F600'));
  // A stray low half alone is dropped.
  EXPECT_EQ(decoder.Feed(Down(0, 0xDE00)), std::nullopt);
}

}  // namespace
}  // namespace skerrymoor::tui
