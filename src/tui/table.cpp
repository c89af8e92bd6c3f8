/*
 * Draws a scrolling grid of TableCell values and moves a selection over it. Draw works out how
 * many scrollable rows fit and brings the selected row into view when a selection change asked for
 * it. It then clamps the offset, sizes the columns from the shown rows only, and paints cells,
 * separators and optional borders. KeyHandler moves the selection through MoveSelection when rows
 * or columns are selectable. Otherwise it changes the scroll offsets directly and leaves clamping
 * to the next Draw.
 */
#include "tui/table.h"

#include <algorithm>

#include "tui/draw.h"
#include "tui/text.h"

namespace skerrymoor::tui {
namespace {

// Stands in for cells past the end of a short row, which SetCell never created.
const TableCell kEmptyCell;

int CellWidth(const TableCell& cell) {
  int w = TaggedWidth(cell.text);
  // A positive maxWidth caps the measured width; zero or a negative value leaves the width as
  // measured.
  return cell.maxWidth > 0 ? std::min(w, cell.maxWidth) : w;
}

// The rows on screen: the first `fixedShown`, then up to `visible` rows from
// `first` on.
std::vector<int> ShownRows(int fixedShown, int first, int visible, int rowCount) {
  std::vector<int> rows;
  rows.reserve(static_cast<size_t>(fixedShown) + static_cast<size_t>(visible));
  for (int r = 0; r < fixedShown; ++r) {
    rows.push_back(r);
  }
  // Stops at rowCount, so the last page can show fewer than `visible` rows.
  for (int r = first; r < first + visible && r < rowCount; ++r) {
    rows.push_back(r);
  }
  return rows;
}

// The columns on screen: the fixed ones, then from the column offset.
std::vector<int> ShownColumns(int columnCount, int fixedColumns, int columnOffset) {
  std::vector<int> columns;
  for (int c = 0; c < columnCount; ++c) {
    // Columns from fixedColumns up to fixedColumns + columnOffset are scrolled out: with 1 fixed
    // column, offset 2 and 5 columns, columns 0, 3 and 4 are shown.
    if (c < fixedColumns || c >= fixedColumns + columnOffset) {
      columns.push_back(c);
    }
  }
  return columns;
}

// Each shown column as wide as its widest shown cell; the width left over
// goes to the columns that expand, in proportion to their expansion.
std::vector<int> ColumnWidths(const std::vector<std::vector<TableCell>>& cells,
                              const std::vector<int>& rows, const std::vector<int>& columns,
                              int innerWidth, bool borders) {
  std::vector<int> widths(columns.size(), 0);
  std::vector<int> expansions(columns.size(), 0);
  for (int r : rows) {
    const auto& row = cells[static_cast<size_t>(r)];
    for (size_t i = 0; i < columns.size(); ++i) {
      const auto c = static_cast<size_t>(columns[i]);
      // Rows can be shorter than the column count; a missing cell counts as width 0.
      if (c < row.size()) {
        widths[i] = std::max(widths[i], CellWidth(row[c]));
        expansions[i] = std::max(expansions[i], row[c].expansion);
      }
    }
  }
  const int n = static_cast<int>(columns.size());
  // With borders there is a line left of each column plus one at the right (n + 1); without
  // borders there are only the n − 1 gaps between columns.
  int used = borders ? n + 1 : std::max(0, n - 1);  // the lines between columns
  for (int w : widths) {
    used += w;
  }
  int left = innerWidth - used;
  int expansionSum = 0;
  for (int e : expansions) {
    expansionSum += std::max(0, e);
  }
  // When the content is wider than the inner area, nothing is added and no column is shrunk here.
  if (left > 0 && expansionSum > 0) {
    for (size_t i = 0; i < widths.size(); ++i) {
      const int e = std::max(0, expansions[i]);
      if (e == 0) {
        continue;
      }
      // Dividing by the shrinking sum gives the last expanding column all that remains, so nothing
      // is lost to rounding: 10 left over with expansions 1, 1, 1 gives 3, 3 and 4.
      const int extra = left * e / expansionSum;
      left -= extra;
      expansionSum -= e;
      widths[i] += extra;
    }
  }
  return widths;
}

// Paints one cell `width` wide at (x, y); a selected cell takes the selected
// style, or its own in reverse video when there is none. Returns the style
// its blanks were painted in.
Style DrawCell(Buffer& buf, const TableCell& cell, int x, int y, int width, Color background,
               const Style* selectedStyle, bool selected) {
  // A cell with the default background takes the table's background.
  Style style{cell.color, cell.backgroundColor.IsDefault() ? background : cell.backgroundColor,
              cell.attributes};
  std::vector<StyledRune> runes = ParseTagged(cell.text, style);
  if (selected) {
    // Without a selected style the cell keeps its own colours and adds reverse video; with one,
    // the style's colours replace the cell's and its attributes are added to each rune's
    // attributes.
    Style sel = selectedStyle != nullptr ? *selectedStyle : style;
    if (selectedStyle == nullptr) {
      sel.attrs |= kAttrReverse;
    }
    for (StyledRune& sr : runes) {
      sr.style.fg = sel.fg;
      sr.style.bg = sel.bg;
      sr.style.attrs = static_cast<uint8_t>(sr.style.attrs | sel.attrs);
    }
    // The returned style fills the blanks, and Draw uses its background for the separator beside a
    // selected row.
    style = Style{sel.fg, sel.bg, static_cast<uint8_t>(style.attrs | sel.attrs)};
  }
  // Blanking the full width first clears leftovers when the text is shorter than the column.
  for (int cx = 0; cx < width; ++cx) {
    buf.SetRune(x + cx, y, ' ', style);
  }
  PrintRunes(buf, x, y, width, runes, cell.align);
  return style;
}

}  // namespace

Table& Table::SetCell(int row, int column, TableCell cell) {
  // Negative coordinates are ignored.
  if (row < 0 || column < 0) {
    return *this;
  }
  if (static_cast<size_t>(row) >= cells_.size()) {
    // Rows grow on demand and rows in between are created empty; each row is only as long as its
    // highest column that has been set.
    cells_.resize(static_cast<size_t>(row) + 1);
  }
  auto& r = cells_[static_cast<size_t>(row)];
  if (static_cast<size_t>(column) >= r.size()) {
    r.resize(static_cast<size_t>(column) + 1);
  }
  r[static_cast<size_t>(column)] = std::move(cell);
  // columnCount_ is the largest length over all rows, because rows differ in length.
  columnCount_ = std::max(columnCount_, column + 1);
  return *this;
}

TableCell Table::GetCell(int row, int column) const {
  if (row < 0 || column < 0 || static_cast<size_t>(row) >= cells_.size()) {
    return {};
  }
  const auto& r = cells_[static_cast<size_t>(row)];
  if (static_cast<size_t>(column) >= r.size()) {
    return {};
  }
  return r[static_cast<size_t>(column)];
}

Table& Table::Clear() {
  cells_.clear();
  columnCount_ = 0;
  return *this;
}

Table& Table::Select(int row, int column) {
  // Clamps only from below. Unlike SetSelection, this calls the callback even when the selection
  // has not changed.
  selectedRow_ = std::max(0, row);
  selectedColumn_ = std::max(0, column);
  clampToSelection_ = true;
  if (selectionChanged_) {
    selectionChanged_(selectedRow_, selectedColumn_);
  }
  return *this;
}

void Table::SetSelection(int row, int column) {
  // An unchanged selection neither calls the callback nor asks Draw to scroll.
  if (row == selectedRow_ && column == selectedColumn_) {
    return;
  }
  selectedRow_ = row;
  selectedColumn_ = column;
  // Asks the next Draw to scroll the selected row into view.
  clampToSelection_ = true;
  if (selectionChanged_) {
    selectionChanged_(row, column);
  }
}

void Table::MoveSelection(int rowDelta, int columnDelta) {
  int rows = GetRowCount();
  int cols = GetColumnCount();
  int row = selectedRow_;
  int col = selectedColumn_;
  auto rowSelectable = [&](int r) {
    const auto& cells = cells_[static_cast<size_t>(r)];
    // A row with no cells counts as selectable.
    if (cells.empty()) {
      return true;
    }
    return std::any_of(cells.begin(), cells.end(), [](const TableCell& c) { return c.selectable; });
  };
  if (rowDelta != 0 && rows > 0) {
    // Clamping makes Home and End, which pass plus or minus the row count, land on the first or
    // last row.
    int target = std::clamp(row + rowDelta, 0, rows - 1);
    int step = rowDelta > 0 ? 1 : -1;
    // Skip rows that have nothing selectable, staying put when none is found.
    int r = target;
    // Searches onward from the target in the direction of the move, then back from it. Moving down
    // onto an unselectable last row finds nothing onward, so it falls back to the nearest
    // selectable row above.
    while (r >= 0 && r < rows && !rowSelectable(r)) {
      r += step;
    }
    if (r < 0 || r >= rows) {
      r = target;
      while (r >= 0 && r < rows && !rowSelectable(r)) {
        r -= step;
      }
    }
    // When no row is selectable, the row stays where it was.
    if (r >= 0 && r < rows) {
      row = r;
    }
  }
  if (columnDelta != 0 && cols > 0) {
    // Columns are clamped without checking whether their cells are selectable.
    col = std::clamp(col + columnDelta, 0, cols - 1);
  }
  SetSelection(row, col);
}

void Table::Draw(Buffer& buf) {
  DrawBox(buf);
  Rect inner = GetInnerRect();
  if (inner.width <= 0 || inner.height <= 0) {
    return;
  }
  const int b = borders_ ? 1 : 0;
  const int fixedShown = std::min(fixedRows_, GetRowCount());
  // Each row takes one line, plus one for its rule with borders, and the top rule takes one more
  // line. With borders, height 11 and one fixed row: (11 − 1) / 2 − 1 = 4 scrollable rows.
  const int visible = std::max(0, (inner.height - b) / (1 + b) - fixedShown);
  // Keeps at least 1 so that paging moves even when no row fits.
  visibleRows_ = std::max(1, visible);
  // Keep a selection that moved on screen, then keep the offset in range.
  if (clampToSelection_ && rowsSelectable_ && selectedRow_ >= fixedRows_) {
    // s counts from the first scrollable row, the same origin that rowOffset_ uses.
    const int s = selectedRow_ - fixedRows_;
    if (s < rowOffset_) {
      rowOffset_ = s;
    } else if (visible > 0 && s >= rowOffset_ + visible) {
      rowOffset_ = s - visible + 1;
    }
  }
  clampToSelection_ = false;
  const int scrollCount = std::max(0, GetRowCount() - fixedRows_);
  // Clamping here also brings back offsets that KeyHandler pushed past the end, such as End
  // without row selection.
  rowOffset_ = std::clamp(rowOffset_, 0, std::max(0, scrollCount - visible));

  const std::vector<int> rows =
      ShownRows(fixedShown, fixedRows_ + rowOffset_, visible, GetRowCount());
  const std::vector<int> columns = ShownColumns(columnCount_, fixedColumns_, columnOffset_);
  const std::vector<int> widths = ColumnWidths(cells_, rows, columns, inner.width, borders_);
  // Left edge of each shown column, then one past the last.
  std::vector<int> xs(columns.size() + 1);
  int x = inner.x + b;
  for (size_t i = 0; i < columns.size(); ++i) {
    xs[i] = x;
    // The +1 is the separator or vertical line to the right of each column.
    x += widths[i] + 1;
  }
  xs[columns.size()] = x;
  // Without borders the trailing +1 is dropped, since no separator follows the last column; with
  // borders the right frame line at x − 1 is kept.
  const int right = std::min(inner.x + inner.width, x - 1 + b);  // one past the last column

  const Style lineStyle{bordersColor_, background_, kAttrNone};
  // With borders a space separator would leave gaps in the frame, so a box-drawing line is used
  // instead.
  const char32_t vertical = borders_ && separator_ == ' ' ? U'│' : separator_;
  auto drawHorizontal = [&](int y, char32_t leftC, char32_t mid, char32_t rightC) {
    for (int cx = inner.x; cx < right; ++cx) {
      buf.SetRune(cx, y, U'─', lineStyle);
    }
    // The corners and junctions overwrite the run of ─; xs[i] − 1 is the line just left of column
    // i.
    buf.SetRune(inner.x, y, leftC, lineStyle);
    for (size_t i = 1; i < columns.size(); ++i) {
      buf.SetRune(xs[i] - 1, y, mid, lineStyle);
    }
    if (!columns.empty()) {
      buf.SetRune(xs[columns.size()] - 1, y, rightC, lineStyle);
    }
  };

  int y = inner.y;
  if (borders_ && !columns.empty()) {
    drawHorizontal(y, U'┌', U'┬', U'┐');
    ++y;
  }
  for (size_t ri = 0; ri < rows.size(); ++ri) {
    const int r = rows[ri];
    const auto& cells = cells_[static_cast<size_t>(r)];
    const bool rowSelected = rowsSelectable_ && r == selectedRow_;
    for (size_t i = 0; i < columns.size(); ++i) {
      const int c = columns[i];
      const TableCell& cell =
          static_cast<size_t>(c) < cells.size() ? cells[static_cast<size_t>(c)] : kEmptyCell;
      // When both rows and columns are selectable, only the single cell is selected; otherwise the
      // whole selected row and/or the whole selected column are.
      const bool selected = (rowsSelectable_ && columnsSelectable_)
                                ? (rowSelected && c == selectedColumn_)
                                : (rowSelected || (columnsSelectable_ && c == selectedColumn_));
      const Style style = DrawCell(buf, cell, xs[i], y, widths[i], background_,
                                   hasSelectedStyle_ ? &selectedStyle_ : nullptr, selected);
      // Column separator (or vertical line).
      if (borders_ || i + 1 < columns.size()) {
        Style sepStyle = lineStyle;
        // Without borders, the gap between cells of a selected row takes the selection background
        // so the row reads as one bar.
        if (rowSelected && !columnsSelectable_ && !borders_ && i + 1 < columns.size()) {
          sepStyle.bg = style.bg;  // the selection covers the whole line
        }
        buf.SetRune(xs[i] + widths[i], y, vertical, sepStyle);
      }
    }
    if (borders_ && !columns.empty()) {
      // The left frame line, which the separators drawn to the right of each cell never cover.
      buf.SetRune(inner.x, y, vertical, lineStyle);
      ++y;
      // After the last shown row the bottom rule closes the frame; between rows a middle rule
      // divides them.
      if (ri + 1 == rows.size()) {
        drawHorizontal(y, U'└', U'┴', U'┘');
      } else {
        drawHorizontal(y, U'├', U'┼', U'┤');
      }
    }
    ++y;
  }
}

bool Table::KeyHandler(const KeyEvent& key, const FocusFunc&) {
  bool selectable = rowsSelectable_ || columnsSelectable_;
  auto rowsBy = [&](int n) {
    if (rowsSelectable_) {
      MoveSelection(n, 0);
    } else {
      // Without row selection the keys scroll instead, and the next Draw clamps any overshoot.
      rowOffset_ = std::max(0, rowOffset_ + n);
    }
  };
  auto columnsBy = [&](int n) {
    if (columnsSelectable_) {
      MoveSelection(0, n);
    } else {
      columnOffset_ = std::max(0, columnOffset_ + n);
    }
  };
  Key k = NavigationKey(key, true);
  switch (k) {
    case Key::kUp:
      rowsBy(-1);
      return true;
    case Key::kDown:
      rowsBy(1);
      return true;
    case Key::kLeft:
      columnsBy(-1);
      return true;
    case Key::kRight:
      columnsBy(1);
      return true;
    case Key::kPgUp:
    case Key::kCtrlB:
      // Pages by the number of scrollable rows counted at the last Draw.
      rowsBy(-visibleRows_);
      return true;
    case Key::kPgDn:
    case Key::kCtrlF:
      rowsBy(visibleRows_);
      return true;
    case Key::kHome:
      if (rowsSelectable_) {
        MoveSelection(-GetRowCount(), 0);
      } else {
        rowOffset_ = 0;
      }
      return true;
    case Key::kEnd:
      if (rowsSelectable_) {
        MoveSelection(GetRowCount(), 0);
      } else {
        rowOffset_ = GetRowCount();
      }
      return true;
    case Key::kEnter:
      // Enter is consumed even when nothing is selectable or no function is set.
      if (selectable && selected_) {
        selected_(selectedRow_, selectedColumn_);
      }
      return true;
    case Key::kEsc:
    case Key::kTab:
    case Key::kBacktab:
      if (done_) {
        done_(k);
        return true;
      }
      // Without a done function these keys are left to other handlers.
      return false;
    default:
      return false;
  }
}

}  // namespace skerrymoor::tui
