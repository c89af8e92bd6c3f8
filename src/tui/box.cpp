/*
 * Works out the area inside a box's border and padding, sends a key through the box's input
 * capture before the widget's own KeyHandler, and paints the background, border and title that
 * widgets draw first. The capture may swap the key or consume it.
 */
#include "tui/box.h"

#include <algorithm>

#include "tui/draw.h"

namespace skerrymoor::tui {

Rect Box::GetInnerRect() const {
  int b = border_ ? 1 : 0;
  // Each side loses one cell for the border plus its padding. For example, a 10x5 rect at (0,0)
  // with a border and padding 1 on every side gives an inner rect of {2,2,6,1}.
  Rect r{rect_.x + b + padLeft_, rect_.y + b + padTop_, rect_.width - 2 * b - padLeft_ - padRight_,
         rect_.height - 2 * b - padTop_ - padBottom_};
  // Padding wider than the box would give a negative size, so it is clamped to an empty rect.
  r.width = std::max(0, r.width);
  r.height = std::max(0, r.height);
  return r;
}

bool Box::HandleKey(const KeyEvent& key, const FocusFunc& setFocus) {
  if (capture_) {
    std::optional<KeyEvent> passed = capture_(key);
    // A consumed key counts as used, so it goes no further.
    if (!passed) {
      return true;
    }
    return KeyHandler(*passed, setFocus);
  }
  return KeyHandler(key, setFocus);
}

void Box::DrawBox(Buffer& buf) {
  if (rect_.width <= 0 || rect_.height <= 0) {
    return;
  }
  Style base{Color::Default(), background_, kAttrNone};
  if (clear_) {
    buf.Fill(rect_, ' ', base);
  }
  // A frame needs at least two columns and two rows.
  if (!border_ || rect_.width < 2 || rect_.height < 2) {
    return;
  }
  Style bs = borderStyle_;
  bs.bg = background_;
  DrawFrame(buf, rect_, HasFocus() ? kDoubleBorder : kSingleBorder, bs);
  // The title sits on the top border row between the corners, so at least five columns are needed.
  if (!title_.empty() && rect_.width > 4) {
    Style ts{titleColor_, background_, kAttrNone};
    PrintText(buf, rect_.x + 1, rect_.y, rect_.width - 2, title_, titleAlign_, ts);
  }
}

}  // namespace skerrymoor::tui
