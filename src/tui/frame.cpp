/*
 * Draws a Frame: header lines from the top and footer lines from the bottom of the area inside the
 * borders, then the content in the rows between them. Each of the three alignments keeps its own
 * row count per side, so a left and a right header line can share one row.
 */
#include "tui/frame.h"

#include <algorithm>

#include "tui/draw.h"
#include "tui/flex.h"

namespace skerrymoor::tui {

Frame& Frame::AddText(std::string text, bool header, Align align, Color color) {
  lines_.push_back({std::move(text), header, align, color});
  return *this;
}

Frame& Frame::Clear() {
  lines_.clear();
  return *this;
}

Frame& Frame::SetBorders(int top, int bottom, int header, int footer, int left, int right) {
  top_ = top, bottom_ = bottom, header_ = header, footer_ = footer, left_ = left, right_ = right;
  return *this;
}

void Frame::Draw(Buffer& buf) {
  DrawBox(buf);
  Rect inner = GetInnerRect();
  int x = inner.x + left_;
  int width = inner.width - left_ - right_;
  int top = inner.y + top_;
  // bottom is inclusive: the last row that can be used.
  int bottom = inner.y + inner.height - bottom_ - 1;  // last row usable
  if (width <= 0 || bottom < top) {
    return;
  }
  // Rows used per side and alignment: the three alignments share rows.
  int headerRows[3] = {0, 0, 0};
  int footerRows[3] = {0, 0, 0};
  for (const Line& l : lines_) {
    int a = static_cast<int>(l.align);
    // Footer lines stack upward, so the first one added sits on the bottom row; lines falling
    // outside top..bottom are skipped but still counted.
    int row = l.header ? top + headerRows[a]++ : bottom - footerRows[a]++;
    if (row < top || row > bottom) {
      continue;
    }
    PrintText(buf, x, row, width, l.text, l.align, Style{l.color, background_, kAttrNone});
  }
  int maxHeader = *std::max_element(std::begin(headerRows), std::end(headerRows));
  int maxFooter = *std::max_element(std::begin(footerRows), std::end(footerRows));
  // The header gap applies only when there is a header line: two header rows with header_ 1 start
  // the content at top + 3.
  int contentTop = top + maxHeader + (maxHeader > 0 ? header_ : 0);
  int contentBottom = bottom - maxFooter - (maxFooter > 0 ? footer_ : 0);
  if (content_) {
    // The content gets height 0 when the header and footer lines fill the area.
    content_->SetRect(x, contentTop, width, std::max(0, contentBottom - contentTop + 1));
    DrawChild(buf, *content_);
  }
}

PrimitivePtr Frame::FocusTarget() const { return content_; }

const PrimitivePtr* Frame::FocusedChild() const {
  return content_ && content_->HasFocus() ? &content_ : nullptr;
}

}  // namespace skerrymoor::tui
