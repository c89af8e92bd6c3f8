/*
 * Checks the string helpers: trimming, case folding, splitting, joining, replacement, sanitizing
 * text for a terminal, and cutting UTF-8 text at a byte limit.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

namespace skerrymoor::common {
namespace {

TEST(StringsTest, TrimAndCase) {
  EXPECT_EQ(TrimSpace("  a b \r\n"), "a b");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(ToLower("Standard_B1s"), "standard_b1s");
  EXPECT_TRUE(EqualsIgnoreCase("Standard_B1s", "standard_b1S"));
  // Strings of different lengths never compare equal, even when one is a prefix of the other.
  EXPECT_FALSE(EqualsIgnoreCase("abc", "abcd"));
  EXPECT_TRUE(ContainsIgnoreCase("openSUSE Leap", "suse"));
}

TEST(StringsTest, SplitKeepsEmptyPartsFieldsDoesNot) {
  // Split keeps the empty part between adjacent separators and returns one empty string for empty
  // input. Fields splits on runs of whitespace and drops empty parts.
  EXPECT_EQ(Split("a::b", ":"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Split("", ":"), (std::vector<std::string>{""}));
  EXPECT_EQ(Fields("  y  yes\tno \n"), (std::vector<std::string>{"y", "yes", "no"}));
  EXPECT_TRUE(Fields("   ").empty());
  EXPECT_EQ(Join({"a", "b", "c"}, " "), "a b c");
  // Both occurrences are replaced, and they do not overlap.
  EXPECT_EQ(ReplaceAll("2404-2404", "2404", "24.04"), "24.04-24.04");
}

// Valid multibyte text passes through unchanged. CSI, OSC, DCS, two-byte and intermediate-byte
// escape sequences are removed whole, including ones cut off at the end of the input. Control
// bytes other than tab are dropped, and so is newline by default. Each byte that is not valid
// UTF-8 becomes one "?". Bidi controls are removed, but a zero-width space is kept.
TEST(StringsTest, SanitizeForTerminalDropsControlsAndBadBytes) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain name", "plain name"},
      {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"},
      {"a\x1b[31mred\x1b[0m", "ared"},
      {"a\x1b[?1049h\x1b[2Jb", "ab"},
      {"t\x1b]0;title\ax", "tx"},                              // OSC ended by BEL
      {"t\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "tlink"},  // OSC ended by ESC backslash
      {"d\x1bPq#0\x1b\\e", "de"},                              // DCS
      {"x\x1b"
       "cy",
       "xy"},              // two-byte form
      {"x\x1b(By", "xy"},  // with an intermediate byte
      {"bell\a back\b cr\r del\x7f", "bell back cr del"},
      {"tab\tstays\nline", "tab\tstaysline"},
      {"c1\xc2\x9b"
       "31mx",
       "c131mx"},  // the one-byte CSI of C1
      {"bad\xff\xc3(",
       "bad?"
       "?("},
      {"\xed\xa0\x80", "???"},  // a surrogate is not UTF-8
      {"\xc0\xaf", "??"},       // overlong
      {"cut\x1b[", "cut"},
      {"cut\x1b", "cut"},
      // Bidi controls (RLO, PDI, LRM, ALM) would show the text reordered.
      {"web\xe2\x80\xae"
       "1-bd\xe2\x81\xa9 \xe2\x80\x8e\xd8\x9c!",
       "web1-bd !"},
      {"\xe2\x80\x8b zero width space stays", "\xe2\x80\x8b zero width space stays"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SanitizeForTerminal(c.in), c.want) << c.in;
  }
  // With keepNewlines set, newlines survive while escape sequences are still removed.
  EXPECT_EQ(SanitizeForTerminal("a\nb\x1b[1m\n", /*keepNewlines=*/true), "a\nb\n");
}

TEST(StringsTest, CutUTF8KeepsWholeCharacters) {
  const std::string text = "ab\xc3\xa9\xe2\x9c\x93";  // a b é ✓ : 2 + 2 + 3 bytes
  EXPECT_EQ(CutUTF8(text, 100), text);
  EXPECT_EQ(CutUTF8(text, 7), text);
  // The limit counts bytes and a character is never split. A limit of 6 falls inside the 3-byte
  // character that starts at byte 4, so the result stops at 4 bytes. A limit of 3 falls inside the
  // 2-byte character at byte 2, leaving 2 bytes.
  EXPECT_EQ(CutUTF8(text, 6), "ab\xc3\xa9");
  EXPECT_EQ(CutUTF8(text, 5), "ab\xc3\xa9");
  EXPECT_EQ(CutUTF8(text, 3), "ab");
  EXPECT_EQ(CutUTF8(text, 2), "ab");
  EXPECT_EQ(CutUTF8(text, 0), "");
}

}  // namespace
}  // namespace skerrymoor::common
