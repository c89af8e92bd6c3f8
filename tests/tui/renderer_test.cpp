/*
 * Checks Renderer, which turns a Buffer into terminal output bytes, writing everything for the
 * first frame and afterwards only the cells that differ from the previous one. The fixture feeds
 * those bytes to a FakeTerminal, so most checks compare what the terminal shows rather than the
 * exact bytes. Renderer keeps the last frame between calls, so each Show depends on the ones
 * before it. The Buffer tests check how cells handle control characters, clipping and wide runes.
 */
#include "tui/renderer.h"

#include <gtest/gtest.h>

#include <random>

#include "tui/fake_terminal.h"

namespace skerrymoor::tui {
namespace {

// Renders frames into a fake terminal so the bytes are checked by what they show.
class RendererTest : public ::testing::Test {
 protected:
  void Show(const Buffer& b) {
    std::string out;
    // out starts empty each time, so last_ holds exactly the bytes written for this frame.
    renderer_.Render(b, out);
    last_ = out;
    ASSERT_TRUE(term_.Write(out));
  }
  // The terminal has the same 10x3 size as every buffer in these tests.
  FakeTerminal term_{10, 3};
  Renderer renderer_;
  std::string last_;
};

TEST_F(RendererTest, FirstFrameDrawsAllThenOnlyChanges) {
  Buffer b(10, 3);
  b.Print(0, 0, 10, "hello", Style{kRed, Color::Default(), kAttrBold});
  b.Print(0, 2, 10, "中x", Style{Color::Rgb(1, 2, 3), kBlue, kAttrNone});
  Show(b);
  EXPECT_EQ(term_.Dump(), "hello     \n          \n中x       \n");
  EXPECT_EQ(term_.DumpStyled(),
            "[red:default:b]hello[default:default:-]     \n"
            "[default:default:-]          \n"
            "[#010203:blue:-]中x[default:default:-]       \n");
  // One changed cell: a cursor move, a style and one character.
  b.SetRune(1, 0, 'a', Style{kRed, Color::Default(), kAttrBold});
  Show(b);
  // Move to row 1, column 2 (cell x=1, y=0, 1-based), then reset, bold and bright red, the rune,
  // and a final reset.
  EXPECT_EQ(last_, "\x1b[1;2H\x1b[0;1;91ma\x1b[0m");
  EXPECT_EQ(term_.Dump(), "hallo     \n          \n中x       \n");
  // Nothing changed: nothing written.
  Show(b);
  EXPECT_EQ(last_, "");
}

TEST_F(RendererTest, NeighbouringChangesShareOneCursorMove) {
  Buffer b(10, 3);
  Show(b);
  b.Print(2, 1, 3, "abc", Style{});
  Show(b);
  // The three adjacent cells are written after a single move to row 2, column 3.
  EXPECT_EQ(last_, "\x1b[2;3H\x1b[0mabc\x1b[0m");
}

TEST_F(RendererTest, WideRuneReplacedByNarrowOnes) {
  Buffer b(10, 3);
  b.Print(0, 0, 10, "中", Style{});
  Show(b);
  b.Print(0, 0, 10, "ab", Style{});
  Show(b);
  EXPECT_EQ(term_.Dump().substr(0, 10), "ab        ");
  b.Print(1, 0, 10, "中", Style{});  // covers 'b' and the blank after it
  Show(b);
  // 11 bytes cover the 10 columns: 'a', the three-byte wide rune filling two columns, then 7
  // blanks.
  EXPECT_EQ(term_.Dump().substr(0, 11), "a中       ");
}

TEST_F(RendererTest, InvalidateRedrawsEverything) {
  Buffer b(10, 3);
  b.Print(0, 0, 10, "x", Style{});
  Show(b);
  renderer_.Invalidate();
  Show(b);
  // After Invalidate the next frame starts with a clear-screen sequence instead of a diff.
  EXPECT_NE(last_.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(term_.Dump(), "x         \n          \n          \n");
}

TEST_F(RendererTest, RandomFramesThroughDiffsShowExactlyTheBuffer) {
  // A fixed seed makes every run replay the same 300 frames, so a failure names a reproducible
  // frame.
  std::mt19937 rng(7);
  const char32_t runes[] = {U'a', U'b', U' ', U'─', U'✓', U'中', U'😀', U'é'};
  const Style styles[] = {Style{}, Style{kRed, kBlue, kAttrBold},
                          Style{Color::Rgb(9, 8, 7), Color::Default(), kAttrUnderline | kAttrDim}};
  Buffer b(10, 3);
  for (int frame = 0; frame < 300; ++frame) {
    int changes = static_cast<int>(rng() % 6);
    for (int i = 0; i < changes; ++i) {
      b.SetRune(static_cast<int>(rng() % 10), static_cast<int>(rng() % 3), runes[rng() % 8],
                styles[rng() % 3]);
    }
    Show(b);
    // Comparing after every frame shows the diffs add up to the full buffer, styles and wide runes
    // included.
    ASSERT_EQ(term_.DumpStyled(), b.DumpStyled()) << "frame " << frame;
  }
}

TEST(BufferTest, ControlCharactersAreNeverStored) {
  Buffer b(6, 1);
  // Print returns 6 columns: ESC and the two-byte C1 control are dropped, while the lone 0x9b byte
  // is stored as one substitute rune.
  EXPECT_EQ(b.Print(0, 0, 6, "a\x1b[1m\x9b\xc2\x85z", Style{}), 6);
  EXPECT_EQ(b.Dump(),
            "a[1m\xef\xbf\xbd"
            "z\n");
  // A control rune returns 0 columns and leaves the cell as it was.
  EXPECT_EQ(b.SetRune(0, 0, 0x07, Style{}), 0);
}

TEST(BufferTest, WideRuneAtClipEdgeBecomesBlank) {
  Buffer b(3, 1);
  b.SetClip(Rect{0, 0, 2, 1});
  b.Print(0, 0, 3, "a中", Style{});
  // The wide rune would need columns 1 and 2, but the clip ends at 2, so column 1 is left blank.
  EXPECT_EQ(b.Dump(), "a  \n");
}

TEST(BufferTest, OverwritingHalfAWideRuneBlanksTheOtherHalf) {
  Buffer b(4, 1);
  b.Print(0, 0, 4, "中中", Style{});
  b.SetRune(1, 0, 'x', Style{});
  // The first wide rune covers columns 0 and 1; writing at 1 blanks column 0 instead of leaving
  // half a rune.
  EXPECT_EQ(b.Dump(), " x中\n");
}

}  // namespace
}  // namespace skerrymoor::tui
