/*
 * Checks Table drawing and selection. Column widths come from the cell contents plus expansion
 * shares of any spare width. Borders, separators and cell styles, including tags inside cell text,
 * are checked through rendered text. Selection moves with keys or Select, calls the handlers and
 * scrolls the rows below any fixed header. The tests use the off-screen Render and RenderStyled
 * helpers.
 */
#include "tui/table.h"

#include <gtest/gtest.h>

#include "render.h"

namespace skerrymoor::tui {
namespace {

using testing::K;
using testing::Press;
using testing::R;
using testing::Render;
using testing::RenderStyled;

TEST(TableTest, WorkedExampleOfExpansion) {
  // 30 wide: "ab" (expansion 1) and "cdef" (expansion 2) -> widths 9 and 20.
  Table t;
  t.SetCell(0, 0, TableCell("ab").SetExpansion(1));
  t.SetCell(0, 1, TableCell("cdef").SetExpansion(2).SetAlign(Align::kRight));
  // Trace: one blank column between the cells leaves 29, and 23 remain beyond the contents' 6.
  // Split 1:2, that is 7 (23/3 rounded down) and 16, giving widths 9 and 20; "cdef" is
  // right-aligned in its 20.
  EXPECT_EQ(Render(t, 30, 1), "ab                        cdef\n");
}

TEST(TableTest, BordersAroundEveryCellWithSeparator) {
  Table t;
  t.SetBorders(true).SetSeparator(U'│');
  t.SetCell(0, 0, TableCell("NAME").SetAlign(Align::kCenter));
  t.SetCell(0, 1, TableCell("ST"));
  t.SetCell(1, 0, TableCell("web").SetAlign(Align::kCenter));
  t.SetCell(1, 1, TableCell("up"));
  // The table only takes the columns and rows its cells need (9x5), leaving the rest of the 10x6
  // area blank. "web" centred in 4 columns puts the spare blank on the right.
  EXPECT_EQ(Render(t, 10, 6),
            "┌────┬──┐ \n"
            "│NAME│ST│ \n"
            "├────┼──┤ \n"
            "│web │up│ \n"
            "└────┴──┘ \n"
            "          \n");
}

TEST(TableTest, CellColoursBoldAndBackground) {
  Table t;
  t.SetBackgroundColor(kBlack);
  t.SetCell(
      0, 0,
      TableCell("H").SetTextColor(kYellow).SetBackgroundColor(kBlue).SetAttributes(kAttrBold));
  t.SetCell(0, 1, TableCell("[red]r[-]x"));
  // The table's black background fills every cell without its own colour, including the gap. The
  // "[red]r[-]x" tags colour only the 'r'.
  EXPECT_EQ(RenderStyled(t, 5, 1),
            "[yellow:blue:b]H[default:black:-] [red:black:-]r[default:black:-]x \n");
}

TEST(TableTest, SeparatorWithoutBorders) {
  Table t;
  t.SetSeparator(U'│');
  t.SetCell(0, 0, TableCell("a"));
  t.SetCell(0, 1, TableCell("b"));
  // The separator replaces the gap between columns even without borders; the last column stays
  // blank.
  EXPECT_EQ(Render(t, 4, 1), "a│b \n");
}

class SelectableTableTest : public ::testing::Test {
 protected:
  // Row 0 holds "HEAD" and rows 1 to rows-1 their own numbers, so a rendered row shows its index.
  void Fill(int rows) {
    table_->SetCell(0, 0, TableCell("HEAD"));
    for (int r = 1; r < rows; ++r) {
      table_->SetCell(r, 0, TableCell(std::to_string(r)));
    }
  }
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

TEST_F(SelectableTableTest, SelectionMovesAndCallsHandlers) {
  Fill(5);
  // The arguments select whole rows but not single columns; the selection starts at row 0.
  table_->SetSelectable(true, false);
  std::vector<int> changed;
  int chosen = -1;
  table_->SetSelectionChangedFunc([&](int r, int) { changed.push_back(r); });
  table_->SetSelectedFunc([&](int r, int) { chosen = r; });
  EXPECT_EQ(table_->GetSelectedRow(), 0);
  Press(*table_, K(Key::kDown));
  Press(*table_, R('j'));
  Press(*table_, K(Key::kUp));
  Press(*table_, K(Key::kEnter));
  // Down, 'j' and Up each move one row and report it, while Enter reports through the selected
  // handler only.
  EXPECT_EQ(changed, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(chosen, 1);
  Press(*table_, K(Key::kEnd));
  EXPECT_EQ(table_->GetSelectedRow(), 4);
  Press(*table_, K(Key::kDown));  // stays at the end
  EXPECT_EQ(table_->GetSelectedRow(), 4);
  Press(*table_, K(Key::kHome));
  EXPECT_EQ(table_->GetSelectedRow(), 0);
}

TEST_F(SelectableTableTest, SelectedRowIsDrawnWithSelectedStyleAcrossColumns) {
  table_->SetCell(0, 0, TableCell("a"));
  table_->SetCell(0, 1, TableCell("b").SetTextColor(kRed));
  table_->SetCell(1, 0, TableCell("c"));
  table_->SetSelectable(true, false).SetSeparator(U'│');
  table_->SetSelectedStyle(Style{kBlack, kAqua, kAttrNone});
  // The selected style overrides the red of cell "b". The separator between them takes only the
  // aqua background and keeps the default foreground.
  EXPECT_EQ(RenderStyled(*table_, 4, 2),
            "[black:aqua:-]a[default:aqua:-]│[black:aqua:-]b[default:default:-] \n"
            "[default:default:-]c│  \n");
}

TEST_F(SelectableTableTest, ScrollingKeepsSelectionVisibleWithFixedHeader) {
  Fill(100);
  // One fixed row keeps "HEAD" on top, so only 2 data rows fit in a height of 3.
  table_->SetSelectable(true, false).SetFixed(1, 0);
  EXPECT_EQ(Render(*table_, 4, 3), "HEAD\n1   \n2   \n");
  for (int i = 0; i < 5; ++i) {
    Press(*table_, K(Key::kDown));
  }
  // Five Downs select row 5; the view scrolls just enough to keep it on the bottom line.
  EXPECT_EQ(Render(*table_, 4, 3), "HEAD\n4   \n5   \n");
  Press(*table_, K(Key::kPgDn));
  // PgDn moves by the 2 visible rows, to row 7.
  EXPECT_EQ(Render(*table_, 4, 3), "HEAD\n6   \n7   \n");
  table_->Select(99, 0);
  EXPECT_EQ(Render(*table_, 4, 3), "HEAD\n98  \n99  \n");
  table_->Select(3, 0);
  // Selecting a row above the view scrolls back so row 3 is the first row under the header.
  EXPECT_EQ(Render(*table_, 4, 3), "HEAD\n3   \n4   \n");
}

TEST_F(SelectableTableTest, OnlyVisibleRowsSetColumnWidths) {
  // A wide cell far below does not widen the column while it is off screen.
  Fill(50);
  table_->SetCell(40, 0, TableCell("a-very-wide-cell"));
  table_->SetCell(1, 1, TableCell("x"));
  // Only rows 0 and 1 fit in height 2, so column 0 is 4 wide from "HEAD" and "x" starts after one
  // blank, at column 5.
  EXPECT_EQ(Render(*table_, 10, 2), "HEAD      \n1    x    \n");
}

TEST_F(SelectableTableTest, ClearKeepsTheSelectedRowIndex) {
  Fill(5);
  table_->SetSelectable(true, false);
  table_->Select(3, 0);
  table_->Clear();
  EXPECT_EQ(table_->GetRowCount(), 0);
  // Clear drops the rows but not the selection, so the selected row stays 3 even with no rows
  // left.
  EXPECT_EQ(table_->GetSelectedRow(), 3);
  Fill(2);
  Render(*table_, 4, 3);  // must not crash with the selection past the end
}

TEST_F(SelectableTableTest, HundredThousandRowsScrollToTheEnd) {
  Fill(100000);
  table_->SetSelectable(true, false).SetFixed(1, 0);
  Press(*table_, K(Key::kEnd));
  // End selects row 99999, and the view shows the header with the last two rows.
  EXPECT_EQ(Render(*table_, 6, 3), "HEAD  \n99998 \n99999 \n");
}

}  // namespace
}  // namespace skerrymoor::tui
