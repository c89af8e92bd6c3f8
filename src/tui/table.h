// A table of cells with selectable rows (and/or columns), optional lines
// around every cell, and scrolling that keeps the selection in view. Only the
// rows on screen are measured and drawn, so very long tables stay fast.
//
// Column widths: each column is as wide as its widest cell among the fixed
// rows and the rows on screen (cells may cap it with SetMaxWidth). Columns
// are separated by one cell (the separator character, or a line with borders).
// Width left over goes to the columns with an expansion, in proportion to the
// largest expansion of their cells. Worked example (a test): a 30-wide table,
// no borders, separator ' ', cells "ab" (expansion 1) and "cdef" (expansion
// 2): 2 + 1 + 4 = 7 used, 23 left; the first column gets 23*1/3 = 7 (width
// 9), the second the remaining 16 (width 20).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tui/box.h"

namespace skerrymoor::tui {

// One cell's content and look. A value: build it and pass it to SetCell.
struct TableCell : Chainable<TableCell> {
  std::string text;       // colour tags allowed
  Color color;            // text colour; default: the terminal's
  Color backgroundColor;  // default: the table's background
  uint8_t attributes = kAttrNone;
  Align align = Align::kLeft;
  int expansion = 0;
  int maxWidth = 0;  // 0: no limit
  bool selectable = true;

  TableCell() = default;
  explicit TableCell(std::string t) : text(std::move(t)) {}
  TableCell& SetText(std::string t) { return Set(text, std::move(t)); }
  TableCell& SetTextColor(Color c) { return Set(color, c); }
  TableCell& SetBackgroundColor(Color c) { return Set(backgroundColor, c); }
  TableCell& SetAttributes(uint8_t a) { return Set(attributes, a); }
  TableCell& SetAlign(Align a) { return Set(align, a); }
  TableCell& SetExpansion(int e) { return Set(expansion, e); }
  TableCell& SetMaxWidth(int w) { return Set(maxWidth, w); }
  TableCell& SetSelectable(bool s) { return Set(selectable, s); }
};

class Table : public BoxBase<Table> {
 public:
  Table& SetCell(int row, int column, TableCell cell);
  // A copy of the cell (an empty cell outside the table).
  TableCell GetCell(int row, int column) const;
  // Removes all cells; the selection keeps its row and column index.
  Table& Clear();
  int GetRowCount() const { return static_cast<int>(cells_.size()); }
  int GetColumnCount() const { return columnCount_; }

  // Lines around every cell.
  Table& SetBorders(bool on) { return Set(borders_, on); }
  Table& SetBordersColor(Color c) { return Set(bordersColor_, c); }
  // The character between columns (also the vertical line with borders).
  Table& SetSeparator(char32_t c) { return Set(separator_, c); }
  // Rows and columns that stay in place while the rest scrolls.
  Table& SetFixed(int rows, int columns) {
    fixedRows_ = std::max(0, rows);
    fixedColumns_ = std::max(0, columns);
    return *this;
  }
  // Whether whole rows and/or columns are selected (both: single cells).
  Table& SetSelectable(bool rows, bool columns) {
    rowsSelectable_ = rows;
    columnsSelectable_ = columns;
    return *this;
  }
  // The look of selected cells; by default they are drawn reversed.
  Table& SetSelectedStyle(Style style) {
    selectedStyle_ = style;
    hasSelectedStyle_ = true;
    return *this;
  }
  // Moves the selection (and calls the selection-changed function).
  Table& Select(int row, int column);
  int GetSelectedRow() const { return selectedRow_; }
  int GetSelectedColumn() const { return selectedColumn_; }
  Table& SetOffset(int row, int column) {
    rowOffset_ = std::max(0, row);
    columnOffset_ = std::max(0, column);
    return *this;
  }
  int GetRowOffset() const { return rowOffset_; }
  Table& ScrollToBeginning() { return Set(rowOffset_, 0); }

  // Enter on a selection.
  Table& SetSelectedFunc(std::function<void(int row, int column)> f) {
    return Set(selected_, std::move(f));
  }
  Table& SetSelectionChangedFunc(std::function<void(int row, int column)> f) {
    return Set(selectionChanged_, std::move(f));
  }
  // Esc, Tab or Shift-Tab.
  Table& SetDoneFunc(std::function<void(Key)> f) { return Set(done_, std::move(f)); }

  void Draw(Buffer& buf) override;

 protected:
  bool KeyHandler(const KeyEvent& key, const FocusFunc& setFocus) override;

 private:
  void MoveSelection(int rowDelta, int columnDelta);
  void SetSelection(int row, int column);

  std::vector<std::vector<TableCell>> cells_;
  int columnCount_ = 0;
  bool borders_ = false;
  Color bordersColor_;
  char32_t separator_ = ' ';
  int fixedRows_ = 0;
  int fixedColumns_ = 0;
  bool rowsSelectable_ = false;
  bool columnsSelectable_ = false;
  Style selectedStyle_;
  bool hasSelectedStyle_ = false;
  int selectedRow_ = 0;
  int selectedColumn_ = 0;
  int rowOffset_ = 0;
  int columnOffset_ = 0;
  bool clampToSelection_ = true;
  int visibleRows_ = 1;  // scrollable rows on screen at the last draw
  std::function<void(int, int)> selected_;
  std::function<void(int, int)> selectionChanged_;
  std::function<void(Key)> done_;
};

}  // namespace skerrymoor::tui
