#include "tui/text.h"

#include <gtest/gtest.h>

namespace skerrymoor::tui {
namespace {

TEST(RuneWidthTest, KnownWidths) {
  struct Case {
    char32_t rune;
    int width;
  };
  const Case cases[] = {
      {U'a', 1},
      {U'é', 1},
      {U'─', 1},
      {U'│', 1},
      {U'┼', 1},
      {U'⠋', 1},
      {U'⠿', 1},
      {U'✓', 1},
      {U'✗', 1},
      {U'○', 1},
      {U'↑', 1},
      {U'↓', 1},
      {U'→', 1},
      {U'▼', 1},
      {U'中', 2},
      {U'文', 2},
      {U'한', 2},
      {U'ア', 2},
      {U'Ａ', 2},
      {U'😀', 2},
      {U'✅', 2},
      {0x0301, 0},
      {0x200B, 0},
      {0x1B, 0},
      {0x7F, 0},
      {0x9B, 0},
      {0xFE0F, 0},
      // As terminals count them, where a hand-made table went wrong: marks
      // of other scripts, format characters, the soft hyphen, Hangul
      // medial vowels, the ideographic space.
      {0x093C, 0},
      {0x0E47, 0},
      {0xA9BD, 0},
      {0x16FE4, 0},
      {0xFFF9, 0},
      {0xE0001, 0},
      {0x00AD, 1},
      {0x1160, 0},
      {0x3000, 2},
      {0x303F, 1},
      {0x1F1E6, 1},
      {0x1F97A, 2},
      {0x202E, 0},
      {0x2066, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuneWidth(c.rune), c.width) << std::hex << static_cast<uint32_t>(c.rune);
  }
}

TEST(DecodeRuneTest, InvalidSequencesBecomeReplacementOneByteAtATime) {
  struct Case {
    std::string bytes;
    std::u32string runes;
  };
  const Case cases[] = {
      {"a\xc3\xa9", U"aé"},
      {"\x9b", U"\uFFFD"},                                // a lone 8-bit CSI byte
      {"\xc3", U"\uFFFD"},                                // truncated
      {"\xc0\xaf", U"\uFFFD\uFFFD"},                      // overlong
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xe4\xb8\xad", U"中"},
      {"\xf0\x9f\x98\x80", U"😀"},
  };
  for (const Case& c : cases) {
    std::u32string got;
    size_t pos = 0;
    while (pos < c.bytes.size()) {
      got.push_back(DecodeRune(c.bytes, pos));
    }
    EXPECT_EQ(got, c.runes) << c.bytes;
  }
}

TEST(SanitizeTest, DropsControlsKeepsText) {
  EXPECT_EQ(Sanitize("a\x1b[31mb\x07\x7f\xc2\x9b"
                     "c\td\r\n"),
            "a[31mbc d");
  EXPECT_EQ(Sanitize("x\ny", true), "x\ny");
  EXPECT_EQ(Sanitize("\xff"), "\xef\xbf\xbd");
  // Bidi controls: an override would show "web1-db" reversed on a terminal
  // that honours it.
  EXPECT_EQ(Sanitize("web\u202e1-bd\u2069 \u200e\u061c\u2066x"), "web1-bd x");
  for (char32_t bidi : {0x061C, 0x200E, 0x200F, 0x202A, 0x202E, 0x2066, 0x2069}) {
    EXPECT_TRUE(IsControl(bidi)) << std::hex << static_cast<uint32_t>(bidi);
  }
  EXPECT_EQ(StringWidth("中a✓"), 4);
}

}  // namespace
}  // namespace skerrymoor::tui
