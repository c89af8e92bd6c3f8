/*
 * Keeps a scrolling, framed offer table on top of an inner tui::Table that is refilled on every
 * draw. SetRows stores a row count and a callback, and SetMessage swaps them for a single message
 * cell. Draw works out how many data rows fit, adjusts rowOffset_ so the selected row is visible,
 * and copies only that window of rows into the grid. Select, MoveTo and KeyHandler move
 * selectedRow_, which counts the header as row 0, and report each move through the
 * selection-changed callback.
 */
#include "ui/market_table.h"

#include <algorithm>

namespace skerrymoor::ui {

OfferTable::OfferTable() { grid_->SetBorders(true).SetSeparator(U'│').SetSelectable(true, false); }

OfferTable& OfferTable::SetHeader(std::vector<tui::TableCell> header) {
  header_ = std::move(header);
  return *this;
}

// Clears any message, so after SetMessage a SetRows call brings the data rows back.
OfferTable& OfferTable::SetRows(size_t count, RowFunc row) {
  count_ = count;
  row_ = std::move(row);
  message_.reset();
  return *this;
}

// Drops the row callback along with the count, so no data row is built while the message is shown.
OfferTable& OfferTable::SetMessage(tui::TableCell cell) {
  count_ = 0;
  row_ = nullptr;
  message_ = std::move(cell);
  return *this;
}

// The leading 1 is the header, so 40 offers give 41 rows, and a message gives 2.
int OfferTable::GetRowCount() const { return 1 + (message_ ? 1 : static_cast<int>(count_)); }

std::vector<tui::TableCell> OfferTable::GetRow(int row) const {
  if (row == 0) {
    return header_;
  }
  if (message_ && row == 1) {
    return {*message_};
  }
  std::vector<tui::TableCell> cells;
  // Rows past count_, or rows asked for with no callback, come back as an empty cell list.
  if (row >= 1 && static_cast<size_t>(row - 1) < count_ && row_) {
    row_(static_cast<size_t>(row - 1), cells);
  }
  return cells;
}

OfferTable& OfferTable::SetBordersColor(tui::Color c) {
  grid_->SetBordersColor(c);
  return *this;
}

OfferTable& OfferTable::SetSelectedStyle(tui::Style style) {
  grid_->SetSelectedStyle(style);
  return *this;
}

// The callback runs even when the row is unchanged, unlike MoveTo. Row 99 in a 41-row table is
// clamped to 40.
OfferTable& OfferTable::Select(int row, int column) {
  selectedRow_ = std::clamp(row, 0, GetRowCount() - 1);
  if (selectionChanged_) {
    selectionChanged_(selectedRow_, column);
  }
  return *this;
}

// Keys pass column 0 and skip the callback when clamping leaves the row where it was, such as Up
// on the header.
void OfferTable::MoveTo(int row) {
  row = std::clamp(row, 0, GetRowCount() - 1);
  if (row == selectedRow_) {
    return;
  }
  selectedRow_ = row;
  if (selectionChanged_) {
    selectionChanged_(row, 0);
  }
}

void OfferTable::Draw(tui::Buffer& buf) {
  DrawBox(buf);
  tui::Rect inner = GetInnerRect();
  if (inner.width <= 0 || inner.height <= 0) {
    return;
  }
  // With lines around every cell a row takes two lines, plus the top line.
  const int rowsOnScreen = std::max(1, (inner.height - 1) / 2);
  const int dataRows = GetRowCount() - 1;
  // One line of the fitting rows is the header. Inner height 21 gives (21-1)/2 = 10 rows, so
  // pageRows_ is 9.
  pageRows_ = std::max(1, rowsOnScreen - 1);
  // The header (row 0) never scrolls, so only a data row can pull the window. Selecting row 15 at
  // offset 0 gives s=14 ≥ 9, so the offset becomes 14-9+1 = 6.
  if (selectedRow_ >= 1) {
    int s = selectedRow_ - 1;
    if (s < rowOffset_) {
      rowOffset_ = s;
    } else if (s >= rowOffset_ + pageRows_) {
      rowOffset_ = s - pageRows_ + 1;
    }
  }
  // The offset never runs past the last full page: 40 data rows with 9 per page allow at most 31.
  rowOffset_ = std::clamp(rowOffset_, 0, std::max(0, dataRows - pageRows_));

  grid_->Clear();
  grid_->SetBackgroundColor(GetBackgroundColor());
  for (size_t c = 0; c < header_.size(); ++c) {
    grid_->SetCell(0, static_cast<int>(c), header_[c]);
  }
  std::vector<tui::TableCell> cells;
  const int shown = std::min(pageRows_, dataRows - rowOffset_);
  for (int i = 0; i < shown; ++i) {
    cells.clear();
    if (message_) {
      cells.push_back(*message_);
    } else if (row_) {
      // Grid row 1+i holds data row rowOffset_+i.
      row_(static_cast<size_t>(rowOffset_) + static_cast<size_t>(i), cells);
    }
    for (size_t c = 0; c < cells.size(); ++c) {
      grid_->SetCell(1 + i, static_cast<int>(c), std::move(cells[c]));
    }
  }
  // Turns the table's row into a grid row: row 15 at offset 6 is grid row 9.
  int gridRow = selectedRow_ == 0 ? 0 : selectedRow_ - rowOffset_;
  grid_->Select(gridRow, 0);
  grid_->SetRect(inner.x, inner.y, inner.width, inner.height);
  grid_->Draw(buf);
}

bool OfferTable::KeyHandler(const tui::KeyEvent& key, const tui::FocusFunc&) {
  using tui::Key;
  switch (tui::NavigationKey(key, false)) {
    case Key::kUp:
      MoveTo(selectedRow_ - 1);
      return true;
    case Key::kDown:
      MoveTo(selectedRow_ + 1);
      return true;
    case Key::kPgUp:
    case Key::kCtrlB:
      // pageRows_ comes from the last Draw and is 1 before the first draw.
      MoveTo(selectedRow_ - pageRows_);
      return true;
    case Key::kPgDn:
    case Key::kCtrlF:
      MoveTo(selectedRow_ + pageRows_);
      return true;
    case Key::kHome:
      MoveTo(0);
      return true;
    case Key::kEnd:
      MoveTo(GetRowCount() - 1);
      return true;
    case Key::kEnter:
      // Enter also passes the header row (0) to the callback, so the callback has to check the
      // row.
      if (selected_) {
        selected_(selectedRow_, 0);
      }
      return true;
    default:
      return false;
  }
}

}  // namespace skerrymoor::ui
