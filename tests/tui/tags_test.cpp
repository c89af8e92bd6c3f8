/*
 * Checks the tag parser: ParseTagged turns text with [fg:bg:attrs] tags into StyledRunes, where
 * "-" returns a field to the base style and malformed brackets stay plain text. Escape makes any
 * text show literally, and control characters are removed or replaced during parsing. The tests
 * also cover TaggedWidth and StripTags for shown width and plain text, and ParseTaggedFrom, which
 * carries the style reached at the end of one part into the next. Show and Plain print the parsed
 * runes as strings so cases read as one line.
 */
#include "tui/tags.h"

#include <gtest/gtest.h>

#include <random>

#include "tui/text.h"

namespace skerrymoor::tui {
namespace {

// The runes as "text" with a "{fg:bg:attrs}" marker where the style changes.
std::string Show(const std::vector<StyledRune>& runes) {
  std::string out;
  // Points into the runes vector, which is not changed during the loop, so it stays valid for
  // comparing the next style.
  const Style* last = nullptr;
  for (const StyledRune& r : runes) {
    if (last == nullptr || !(*last == r.style)) {
      std::string attrs;
      if (r.style.attrs & kAttrBold) {
        attrs += 'b';
      }
      if (r.style.attrs & kAttrDim) {
        attrs += 'd';
      }
      if (r.style.attrs & kAttrUnderline) {
        attrs += 'u';
      }
      out += "{" + r.style.fg.Name() + ":" + r.style.bg.Name() + ":" + attrs + "}";
      last = &r.style;
    }
    AppendUtf8(out, r.rune);
  }
  return out;
}

std::string Plain(const std::vector<StyledRune>& runes) {
  std::string out;
  for (const StyledRune& r : runes) {
    AppendUtf8(out, r.rune);
  }
  return out;
}

TEST(ParseTaggedTest, TagsAsTheDashboardUsesThem) {
  const Style base{kWhite, kBlack, kAttrNone};
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {" [yellow::b]SKERRY[-::-] x", "{white:black:} {yellow:black:b}SKERRY{white:black:} x"},
      {"[::b]ACT[::-]", "{white:black:b}ACT"},
      {"[gray](none)[-].", "{gray:black:}(none){white:black:}."},
      {"[#808080::d](dir/)[-::-] ", "{#808080:black:d}(dir/){white:black:} "},
      {"[red:blue]a[-:-]b", "{red:blue:}a{white:black:}b"},
      {"[orange]o", "{#ffa500:black:}o"},
      {"[yellow::bu]x[::B]y", "{yellow:black:bu}x{yellow:black:}y"},
      {"[Press Enter]", "{white:black:}[Press Enter]"},
      {"[]x", "{white:black:}[]x"},
      {"a[red", "{white:black:}a[red"},
      {"[red]x[[]y", "{red:black:}x[]y"},
      {"[:::http://x]link", "{white:black:}link"},
      {"[red[]", "{white:black:}[red]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(ParseTagged(c.text, base)), c.want) << c.text;
  }
}

TEST(ParseTaggedTest, WithoutTagsBracketsArePlainText) {
  // The third argument turns tag parsing off, so the brackets are ordinary runes.
  EXPECT_EQ(Plain(ParseTagged("[red]x", Style{}, false)), "[red]x");
}

TEST(ParseTaggedTest, ControlCharactersNeverSurvive) {
  // C0, DEL, C1 (both the UTF-8 form and a raw 8-bit CSI byte) and ESC.
  auto runes = ParseTagged(
      "a\x1b[2Jb\x07\x7f\xc2\x9b\x9b"
      "c\r\nd\te",
      Style{});
  // BEL, DEL, the UTF-8 C1 control, CR and LF are dropped. ESC is dropped but its "[2J" stays, the
  // raw 0x9b byte becomes one substitute rune, and the tab becomes a blank.
  EXPECT_EQ(Plain(runes),
            "a[2Jb\xef\xbf\xbd"
            "cd e");
  for (const StyledRune& r : runes) {
    EXPECT_FALSE(IsControl(r.rune));
  }
  // With the fourth argument true, newlines are kept.
  EXPECT_EQ(Plain(ParseTagged("x\ny", Style{}, true, true)), "x\ny");
}

TEST(EscapeTest, UntrustedTextShowsLiterally) {
  const char* cases[] = {
      "[red]x", "[:::http://x]",       "[[red]]", "[a[]", "]", "[", "[]", "a[b]c[d]", "[-::-]",
      "plain",  "[yellow::b]box[-::-]"};
  for (const char* text : cases) {
    // Each input looks like a tag or a broken tag, yet once escaped and parsed it shows exactly as
    // given.
    EXPECT_EQ(Plain(ParseTagged(Escape(text), Style{})), text) << text;
  }
}

TEST(EscapeTest, RandomTextRoundTrips) {
  std::mt19937 rng(42);
  const std::string alphabet = "[]:-#ab r\x1b\n";
  for (int i = 0; i < 2000; ++i) {
    std::string s;
    // Strings of 0 to 11 characters from an alphabet rich in brackets, colons, dashes, ESC and
    // newline stress the escaping.
    int len = static_cast<int>(rng() % 12);
    for (int j = 0; j < len; ++j) {
      s.push_back(alphabet[rng() % alphabet.size()]);
    }
    // The expected value is Sanitize(s) rather than s, because parsing still removes the control
    // characters.
    EXPECT_EQ(Plain(ParseTagged(Escape(s), Style{})), Sanitize(s)) << s;
  }
}

TEST(TaggedWidthTest, CountsShownColumns) {
  // "a" and "b" take one column each and the wide rune two, for 4; the tags take none.
  EXPECT_EQ(TaggedWidth("[red]ab[-]中"), 4);
  EXPECT_EQ(TaggedWidth("a\tb\x1b"), 3);  // a tab shows as a blank, ESC as nothing
  EXPECT_EQ(StripTags("[red]ab[-]c"), "abc");
}

TEST(ParseTaggedFromTest, ContinuesAcrossParts) {
  Style base{};
  Style end;
  // The fourth argument receives the style in force at the end of the text, here red.
  auto first = ParseTaggedFrom("[red]a", base, base, &end, true, false);
  // The second part starts from that red style, so "b" is red until "[-]" returns the foreground
  // to the base default.
  auto second = ParseTaggedFrom("b[-]c", base, end, &end, true, false);
  EXPECT_EQ(second[0].style.fg, kRed);
  EXPECT_EQ(second[1].style.fg, Color::Default());
}

}  // namespace
}  // namespace skerrymoor::tui
