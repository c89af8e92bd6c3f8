// A grid of rows and columns; items cover one or more cells.
//
// Sizes: a value > 0 is fixed (cells); 0 or a negative value is
// proportional, weight 1 for 0 and -n for n. Rows or columns used by items
// but not given a size count as weight 1. Proportional sizes share what is
// left after fixed sizes (and borders or gaps) in order, each taking
// left * weight / (weights still to place), so the last takes the remainder.
// Worked example (a test): a 120x40 grid with rows (1, 0, 10, 1) and columns
// (0, 25): rows are 1, 28, 10, 1 high at y = 0, 1, 29, 39; columns 95 and 25
// wide at x = 0 and 95. With borders every row and column is framed: the
// lines take one cell each (n+1 per direction).
#pragma once

#include <vector>

#include "tui/container.h"

namespace skerrymoor::tui {

class Grid : public ContainerBase<Grid> {
 public:
  Grid& SetRows(std::vector<int> rows) { return Set(rows_, std::move(rows)); }
  Grid& SetColumns(std::vector<int> columns) { return Set(columns_, std::move(columns)); }
  // Lines around and between the cells (items are drawn inside them).
  Grid& SetBorders(bool on) { return Set(borders_, on); }
  Grid& SetBordersColor(Color c) { return Set(bordersColor_, c); }
  // Empty cells between rows and columns (ignored with borders).
  Grid& SetGap(int rowGap, int columnGap) {
    rowGap_ = std::max(0, rowGap);
    columnGap_ = std::max(0, columnGap);
    return *this;
  }
  // Places `item` at (row, column) spanning rowSpan x colSpan cells. The entry
  // applies while the grid is at least minGridHeight x minGridWidth; of
  // several entries for one item the last that applies wins, so a layout can
  // change with the screen size. With `focus` the item gets the focus when
  // the grid gets it.
  Grid& AddItem(PrimitivePtr item, int row, int column, int rowSpan, int colSpan, int minGridHeight,
                int minGridWidth, bool focus);
  Grid& RemoveItem(const PrimitivePtr& item);
  Grid& Clear();

  void Draw(Buffer& buf) override;

 protected:
  PrimitivePtr FocusTarget() const override;
  const PrimitivePtr* FocusedChild() const override;

 private:
  struct Item {
    PrimitivePtr item;
    int row, column, rowSpan, colSpan, minHeight, minWidth;
    bool focus;
    bool visible = false;
  };
  std::vector<int> rows_;
  std::vector<int> columns_;
  bool borders_ = false;
  Color bordersColor_;
  int rowGap_ = 0;
  int columnGap_ = 0;
  std::vector<Item> items_;
};

// Splits `total` cells among `sizes` as the Grid does (exposed for tests).
std::vector<int> DistributeSizes(const std::vector<int>& sizes, int total);

}  // namespace skerrymoor::tui
