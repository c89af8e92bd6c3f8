// Box, TextView, List, Frame and Button rendered off-screen; the text wrapping they share.
#include <gtest/gtest.h>

#include "render.h"
#include "tui/button.h"
#include "tui/draw.h"
#include "tui/frame.h"
#include "tui/list.h"
#include "tui/tags.h"
#include "tui/text.h"
#include "tui/text_view.h"

namespace skerrymoor::tui {
namespace {

using testing::FocusOn;
using testing::K;
using testing::Press;
using testing::R;
using testing::Render;
using testing::RenderStyled;

TEST(BoxTest, BorderTitleAlignmentAndColours) {
  auto box = std::make_shared<Box>();
  // The title is tagged text: "[::b]" makes T bold and "[::-]" ends it. Each setter returns the
  // box, so the calls chain.
  box->SetBorder(true).SetTitle(" [::b]T[::-] ").SetTitleAlign(Align::kLeft).SetBorderColor(kRed);
  box->SetTitleColor(kYellow).SetBackgroundColor(kBlue);
  EXPECT_EQ(Render(*box, 8, 3),
            "┌ T ───┐\n"
            "│      │\n"
            "└──────┘\n");
  std::string styled = RenderStyled(*box, 8, 3);
  // Each run of cells is prefixed by its "[fg:bg:attrs]" style. The border is red on blue, the
  // title yellow on blue, and only the T carries "b".
  EXPECT_EQ(styled.substr(0, styled.find('\n')),
            "[red:blue:-]┌[yellow:blue:-] [yellow:blue:b]T[yellow:blue:-] [red:blue:-]───┐");
  FocusOn(box);
  // Focus swaps the single border for the double one. The 12 bytes are "╔" and two "═" at 3 bytes
  // each, plus " T " at 1 byte each.
  EXPECT_EQ(Render(*box, 8, 3).substr(0, 12), "╔ T ══");
}

TEST(BoxTest, TitleFromUntrustedTextIsShownAsTyped) {
  Box box;
  // Escape turns "[red]x" into text the tag parser shows as typed, so the title reads "[red]x"
  // instead of colouring the rest.
  box.SetBorder(true).SetTitle(Escape("[red]x"));
  EXPECT_EQ(Render(box, 12, 3),
            "┌──[red]x──┐\n"
            "│          │\n"
            "└──────────┘\n");
}

TEST(BoxTest, InputCaptureCanConsumeOrReplaceKeys) {
  auto view = std::make_shared<TextView>();
  view->SetText("a\nb\nc");
  // The capture sees each key before the view does: nullopt swallows the key, and another key is
  // handled in its place.
  view->SetInputCapture([](const KeyEvent& k) -> std::optional<KeyEvent> {
    if (k.IsRune('x')) {
      return std::nullopt;
    }
    if (k.IsRune('n')) {
      return KeyEvent::Of(Key::kDown);
    }
    return k;
  });
  Render(*view, 3, 2);
  // A key the capture swallowed still counts as handled, and the view does not scroll.
  EXPECT_TRUE(Press(*view, R('x')));
  EXPECT_EQ(Render(*view, 3, 2), "a  \nb  \n");
  // 'n' reaches the view as Down, which scrolls one line.
  Press(*view, R('n'));
  EXPECT_EQ(Render(*view, 3, 2), "b  \nc  \n");
}

// The wrapping of multi-line messages (modals, read-only form texts).
TEST(DrawTest, WrapTextBreaksAtNewlinesThenWraps) {
  struct Case {
    const char* text;
    int width;
    bool wordWrap;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", 5, true, {""}},
      {"ab\ncd", 5, true, {"ab", "cd"}},
      {"ab\n", 5, true, {"ab", ""}},
      {"abc def\n\nx", 4, true, {"abc", "def", "", "x"}},
      {"abcdef", 4, false, {"abcd", "ef"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> got;
    for (const auto& line :
         WrapText(ParseTagged(c.text, Style{}, false, true), c.width, c.wordWrap)) {
      std::string s;
      for (const StyledRune& r : line) {
        AppendUtf8(s, r.rune);
      }
      got.push_back(s);
    }
    EXPECT_EQ(got, c.lines);
  }
}

TEST(TextViewTest, ColourTagsAndWordWrap) {
  TextView view;
  view.SetDynamicColors(true).SetWordWrap(true).SetTextColor(kWhite);
  view.SetText("[yellow]Dark Mode[-]: best for dark");
  // Tags take no cells, so "Dark Mode: best for" breaks at spaces within 12 columns: "best for
  // dark" is 13 wide and puts "dark" on a third line.
  EXPECT_EQ(Render(view, 12, 4),
            "Dark Mode:  \n"
            "best for    \n"
            "dark        \n"
            "            \n");
  // "[-]" goes back to the view's white text colour for ":", and the padding after the text takes
  // the default colours.
  EXPECT_EQ(RenderStyled(view, 12, 1),
            "[yellow:default:-]Dark Mode[white:default:-]:[default:default:-]  \n");
}

TEST(TextViewTest, WithoutWrapLongLinesAreCut) {
  TextView view;
  view.SetWrap(false).SetText("abcdefgh\nxy");
  EXPECT_EQ(Render(view, 4, 2), "abcd\nxy  \n");
}

TEST(TextViewTest, CharacterWrapAndWideRunes) {
  TextView view;
  view.SetText("中文字ab");
  // Each ideograph is two cells wide. "中文" fills 4 of 5 cells and "字" would need 6, so it starts
  // the next line, and the fifth cell stays blank.
  EXPECT_EQ(Render(view, 5, 2), "中文 \n字ab \n");
}

TEST(TextViewTest, ScrollingKeysAndScrollToEnd) {
  auto view = std::make_shared<TextView>();
  view->SetText("1\n2\n3\n4\n5");
  EXPECT_EQ(Render(*view, 1, 2), "1\n2\n");
  Press(*view, K(Key::kDown));
  Press(*view, R('j'));
  // Down and 'j' each scroll one line, so the top line goes from 1 to 3.
  EXPECT_EQ(Render(*view, 1, 2), "3\n4\n");
  Press(*view, K(Key::kEnd));
  EXPECT_EQ(Render(*view, 1, 2), "4\n5\n");
  Press(*view, K(Key::kHome));
  EXPECT_EQ(Render(*view, 1, 2), "1\n2\n");
  Press(*view, K(Key::kPgDn));
  EXPECT_EQ(Render(*view, 1, 2), "3\n4\n");
  // Not scrollable: keys pass.
  view->SetScrollable(false);
  // Press returns false for a key the view does not consume.
  EXPECT_FALSE(Press(*view, K(Key::kDown)));
}

TEST(TextViewTest, AppendFollowsTheEndAndKeepsTagState) {
  TextView view;
  // ScrollToEnd before any text makes the view follow the end as lines are written, so the 2-line
  // view shows the last two.
  view.SetDynamicColors(true).ScrollToEnd();
  view.Write("[red]one\n");
  view.Write("two\n");
  // Tag state carries across writes: the red from the first write still colours "two" until the
  // "[-]" in the third.
  view.Write("[-]three");
  EXPECT_EQ(Render(view, 5, 2), "two  \nthree\n");
  EXPECT_EQ(RenderStyled(view, 5, 2),
            "[red:default:-]two[default:default:-]  \n[default:default:-]three\n");
  // With true the text comes back without its tags.
  EXPECT_EQ(view.GetText(true), "one\ntwo\nthree");
}

TEST(TextViewTest, MaxLinesDropsTheOldest) {
  TextView view;
  view.SetMaxLines(2);
  // Four lines are written with a limit of 2, so "a" and "b" are dropped.
  view.Write("a\nb\nc\nd");
  EXPECT_EQ(view.GetText(), "c\nd");
  EXPECT_EQ(Render(view, 1, 3), "c\nd\n \n");
}

TEST(TextViewTest, ControlSequencesInTextNeverReachTheScreen) {
  TextView view;
  view.SetDynamicColors(true);
  view.SetText(
      "a\x1b]0;title\x07"
      "b\x9b"
      "2Jc\xc2\x9b"
      "d\x7f");
  auto buf = testing::RenderBuffer(view, 20, 1);
  for (int x = 0; x < 20; ++x) {
    EXPECT_FALSE(IsControl(buf.At(x, 0).rune)) << x;
  }
  // ESC, BEL, the encoded U+009B and DEL leave no cell, but the "]0;title" after ESC stays as
  // text. The raw 0x9B byte is invalid UTF-8 and shows as U+FFFD (bytes EF BF BD).
  EXPECT_EQ(buf.Dump(),
            "a]0;titleb\xef\xbf\xbd"
            "2Jcd     \n");
}

TEST(TextViewTest, BackgroundComesFromTheBox) {
  TextView view;
  view.SetText("x");
  view.SetBackgroundColor(kNavy);
  // The box's navy background covers the padding cell as well as the text.
  EXPECT_EQ(RenderStyled(view, 2, 1), "[default:navy:-]x \n");
}

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each item's callback appends its shortcut letter to ran_, so ran_ records which items ran
    // and in what order.
    list_->AddItem("Rent", "new box", 'r', [this] { ran_ += "r"; });
    list_->AddItem("Quit", "leave", 'q', [this] { ran_ += "q"; });
  }
  std::shared_ptr<List> list_ = std::make_shared<List>();
  std::string ran_;
};

TEST_F(ListTest, MainSecondaryAndShortcuts) {
  // The shortcut is drawn as "(r)" before the main text, and the secondary text is indented under
  // it.
  EXPECT_EQ(Render(*list_, 12, 4),
            " (r)Rent    \n"
            "    new box \n"
            " (q)Quit    \n"
            "    leave   \n");
}

TEST_F(ListTest, SelectedStyleOverFullLineOnlyWhileFocused) {
  list_->SetSelectedFocusOnly(true).SetHighlightFullLine(true);
  list_->SetSelectedTextColor(kBlack).SetSelectedBackgroundColor(kAqua);
  list_->ShowSecondaryText(false);
  EXPECT_EQ(RenderStyled(*list_, 10, 1), "[default:default:-] (r)Rent  \n");
  FocusOn(list_);
  // The selected style is black on aqua with "r". It starts at the main text, not the shortcut,
  // and runs to the line's end, but only while the list has focus.
  EXPECT_EQ(RenderStyled(*list_, 10, 1), "[default:default:-] (r)[black:aqua:r]Rent  \n");
}

TEST_F(ListTest, KeysMoveRunAndShortcut) {
  int changedTo = -1;
  list_->SetChangedFunc(
      [&](int i, const std::string&, const std::string&, char32_t) { changedTo = i; });
  Press(*list_, K(Key::kDown));
  EXPECT_EQ(list_->GetCurrentItem(), 1);
  EXPECT_EQ(changedTo, 1);
  Press(*list_, K(Key::kDown));  // wraps around
  EXPECT_EQ(list_->GetCurrentItem(), 0);
  Press(*list_, K(Key::kEnter));
  EXPECT_EQ(ran_, "r");
  // A shortcut runs its item and also selects it, so the current item becomes 1.
  Press(*list_, R('q'));
  EXPECT_EQ(ran_, "rq");
  EXPECT_EQ(list_->GetCurrentItem(), 1);
  EXPECT_FALSE(Press(*list_, R('z')));
}

TEST_F(ListTest, VimLettersMoveUnlessAnItemClaimsThem) {
  list_->AddItem("Go", "", 'g', [this] { ran_ += "g"; });
  // 'G' jumps to the last item, index 2 once "Go" is added.
  Press(*list_, R('G'));
  EXPECT_EQ(list_->GetCurrentItem(), 2);
  Press(*list_, R('k'));
  EXPECT_EQ(list_->GetCurrentItem(), 1);
  Press(*list_, R('j'));
  EXPECT_EQ(list_->GetCurrentItem(), 2);
  Press(*list_, R('g'));  // the item's shortcut, not "to the top"
  EXPECT_EQ(ran_, "g");
  EXPECT_EQ(list_->GetCurrentItem(), 2);
  EXPECT_FALSE(Press(*list_, R('l')));  // a list has no columns
}

TEST(FrameTest, HeaderAndFooterAroundContent) {
  auto content = std::make_shared<TextView>();
  content->SetText("body");
  Frame frame(content);
  frame.SetBorders(0, 0, 0, 0, 0, 0);
  frame.AddText("head", true, Align::kLeft, kWhite).AddText("foot", false, Align::kRight, kWhite);
  // With every border at zero, the header takes row 0 and the content row 1. The footer takes the
  // bottom row, aligned right.
  EXPECT_EQ(Render(frame, 6, 4), "head  \nbody  \n      \n  foot\n");
}

TEST(ButtonTest, EnterRunsAndLabelChanges) {
  auto b = std::make_shared<Button>("OK");
  int n = 0;
  b->SetSelectedFunc([&] { ++n; });
  // Enter runs the selected callback once.
  Press(*b, K(Key::kEnter));
  EXPECT_EQ(n, 1);
  b->SetLabel("Done");
  // The new label is drawn with one space of padding on each side.
  EXPECT_EQ(Render(*b, 6, 1), " Done \n");
}

}  // namespace
}  // namespace skerrymoor::tui
