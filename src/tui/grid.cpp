/*
 * Lays out a Grid: DistributeSizes turns the row and column size specs into cell sizes, and Draw
 * places each visible item over its span of cells. An item may be added several times with
 * different minimum sizes, and at each draw the last entry whose minimum fits the inner area is
 * used. The row and column counts grow to cover every chosen item's span; frames are drawn for all
 * items before any child, and the focused child is drawn last.
 */
#include "tui/grid.h"

#include <algorithm>
#include <map>

#include "tui/draw.h"
#include "tui/flex.h"

namespace skerrymoor::tui {

// A positive size is a fixed number of cells; 0 means one share and -n means n shares of what the
// fixed sizes leave: sizes 10, 0, -2 over 40 give 10, 30*1/3 = 10 and 20*2/2 = 20.
std::vector<int> DistributeSizes(const std::vector<int>& sizes, int total) {
  std::vector<int> out(sizes.size(), 0);
  int left = total;
  int weights = 0;
  for (int s : sizes) {
    if (s > 0) {
      left -= s;
    } else {
      weights += s == 0 ? 1 : -s;
    }
  }
  left = std::max(0, left);
  // The last weighted entry takes the remainder, so the weighted sizes add up to the space left.
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] > 0) {
      out[i] = sizes[i];
      continue;
    }
    int w = sizes[i] == 0 ? 1 : -sizes[i];
    int size = weights > 0 ? left * w / weights : 0;
    left -= size;
    weights -= w;
    out[i] = size;
  }
  return out;
}

Grid& Grid::AddItem(PrimitivePtr item, int row, int column, int rowSpan, int colSpan,
                    int minGridHeight, int minGridWidth, bool focus) {
  // Negative positions become 0 and spans below 1 become 1.
  items_.push_back({std::move(item), std::max(0, row), std::max(0, column), std::max(1, rowSpan),
                    std::max(1, colSpan), minGridHeight, minGridWidth, focus});
  return *this;
}

Grid& Grid::RemoveItem(const PrimitivePtr& item) {
  std::erase_if(items_, [&](const Item& i) { return i.item == item; });
  return *this;
}

Grid& Grid::Clear() {
  items_.clear();
  return *this;
}

void Grid::Draw(Buffer& buf) {
  DrawBox(buf);
  Rect inner = GetInnerRect();
  // Which entries apply at this size: the last one per item.
  std::map<Primitive*, Item*> chosen;
  for (Item& i : items_) {
    // Every entry is reset to hidden; only the chosen entries are marked visible below.
    i.visible = false;
    if (i.item && inner.width >= i.minWidth && inner.height >= i.minHeight) {
      // A later entry for the same primitive overwrites an earlier one, so the last entry that
      // fits wins.
      chosen[i.item.get()] = &i;
    }
  }
  // Drawn in the order they were added, so overlaps are predictable.
  std::vector<Item*> order;
  for (Item& i : items_) {
    auto it = chosen.find(i.item.get());
    if (it != chosen.end() && it->second == &i) {
      order.push_back(&i);
    }
  }
  size_t rowCount = rows_.size();
  size_t colCount = columns_.size();
  for (Item* i : order) {
    i->visible = true;
    rowCount = std::max(rowCount, static_cast<size_t>(i->row + i->rowSpan));
    colCount = std::max(colCount, static_cast<size_t>(i->column + i->colSpan));
  }
  std::vector<int> rowSizes = rows_;
  rowSizes.resize(rowCount, 0);
  std::vector<int> colSizes = columns_;
  colSizes.resize(colCount, 0);
  // With borders, one-cell lines separate the cells and surround the grid, and the gaps are
  // ignored; without borders, the gaps lie only between cells.
  int lineH = borders_ ? 1 : rowGap_;
  int lineW = borders_ ? 1 : columnGap_;
  // Three rows with borders use 4 rows of lines; without borders and with rowGap 1 they use 2.
  int spareH = inner.height - (borders_ ? static_cast<int>(rowCount) + 1
                                        : lineH * std::max(0, static_cast<int>(rowCount) - 1));
  int spareW = inner.width - (borders_ ? static_cast<int>(colCount) + 1
                                       : lineW * std::max(0, static_cast<int>(colCount) - 1));
  std::vector<int> heights = DistributeSizes(rowSizes, spareH);
  std::vector<int> widths = DistributeSizes(colSizes, spareW);
  std::vector<int> ys(rowCount + 1), xs(colCount + 1);
  int pos = inner.y + (borders_ ? 1 : 0);
  for (size_t r = 0; r < rowCount; ++r) {
    ys[r] = pos;
    // Each step includes the line that follows, so ys[r1] - lineH ends a span just before the next
    // line.
    pos += heights[r] + lineH;
  }
  ys[rowCount] = pos;
  pos = inner.x + (borders_ ? 1 : 0);
  for (size_t c = 0; c < colCount; ++c) {
    xs[c] = pos;
    pos += widths[c] + lineW;
  }
  xs[colCount] = pos;

  Primitive* focused = nullptr;
  Style lineStyle{bordersColor_, background_, kAttrNone};
  for (Item* i : order) {
    size_t r1 = static_cast<size_t>(i->row) + static_cast<size_t>(i->rowSpan);
    size_t c1 = static_cast<size_t>(i->column) + static_cast<size_t>(i->colSpan);
    int x = xs[static_cast<size_t>(i->column)];
    int y = ys[static_cast<size_t>(i->row)];
    // A span covers its cells plus the inner lines between them: two columns of 10 with borders
    // give width 21.
    int w = xs[c1] - lineW - x;
    int h = ys[r1] - lineH - y;
    i->item->SetRect(x, y, std::max(0, w), std::max(0, h));
    if (borders_) {
      // The frame lies on the lines around the cells, one cell outside each side of the item's
      // rectangle.
      DrawJoinedFrame(buf, Rect{x - 1, y - 1, w + 2, h + 2}, lineStyle);
    }
  }
  for (Item* i : order) {
    // The focused child is held back and drawn after all the others, so its overlays stay on top.
    if (i->item->HasFocus()) {
      focused = i->item.get();
    } else {
      DrawChild(buf, *i->item);
    }
  }
  if (focused != nullptr) {
    DrawChild(buf, *focused);
  }
}

PrimitivePtr Grid::FocusTarget() const { return FindFocusItem(items_); }

const PrimitivePtr* Grid::FocusedChild() const { return FindFocusedItem(items_); }

}  // namespace skerrymoor::tui
