// The market's offer table: a framed grid whose rows are made on demand, so
// only the rows on screen are ever built and drawn, however many offers the
// table holds. Row 0 is the header; rows 1.. are the data rows (or one
// message row). Keys: up/down (j/k), PgUp/PgDn, Home/End (g/G), Enter.
// Loop thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tui/box.h"
#include "tui/table.h"

namespace skerrymoor::ui {

class OfferTable : public tui::BoxBase<OfferTable> {
 public:
  // Fills the cells of data row `index` (0-based, the table's row index + 1).
  using RowFunc = std::function<void(size_t index, std::vector<tui::TableCell>& cells)>;

  OfferTable();

  OfferTable& SetHeader(std::vector<tui::TableCell> header);
  // `count` data rows made by `row` when drawn.
  OfferTable& SetRows(size_t count, RowFunc row);
  // One message cell in row 1 instead of data rows.
  OfferTable& SetMessage(tui::TableCell cell);
  int GetRowCount() const;
  // The cells of a row as they would be drawn (header, data or message).
  std::vector<tui::TableCell> GetRow(int row) const;

  OfferTable& SetBordersColor(tui::Color c);
  OfferTable& SetSelectedStyle(tui::Style style);

  // Moves the selection (clamped) and calls the selection-changed function.
  OfferTable& Select(int row, int column);
  int GetSelectedRow() const { return selectedRow_; }
  int GetRowOffset() const { return rowOffset_; }
  OfferTable& ScrollToBeginning() {
    rowOffset_ = 0;
    return *this;
  }
  // The first data row on screen (0-based); the next draw clamps it and
  // scrolls as little as it must to show the selected row.
  OfferTable& SetRowOffset(int offset) {
    rowOffset_ = offset;
    return *this;
  }
  OfferTable& SetSelectedFunc(std::function<void(int row, int column)> f) {
    return Set(selected_, std::move(f));
  }
  OfferTable& SetSelectionChangedFunc(std::function<void(int row, int column)> f) {
    return Set(selectionChanged_, std::move(f));
  }

  void Draw(tui::Buffer& buf) override;

 protected:
  bool KeyHandler(const tui::KeyEvent& key, const tui::FocusFunc& setFocus) override;

 private:
  void MoveTo(int row);

  std::shared_ptr<tui::Table> grid_ = std::make_shared<tui::Table>();
  std::vector<tui::TableCell> header_;
  size_t count_ = 0;
  RowFunc row_;
  std::optional<tui::TableCell> message_;
  int selectedRow_ = 0;
  int rowOffset_ = 0;  // first data row on screen (0-based)
  int pageRows_ = 1;   // data rows on screen at the last draw
  std::function<void(int, int)> selected_;
  std::function<void(int, int)> selectionChanged_;
};

}  // namespace skerrymoor::ui
