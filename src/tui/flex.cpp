/*
 * Lays out a Flex's items along one axis and draws them, each clipped by DrawChild to the overlap
 * of its own rectangle and the buffer's current clip. Draw first sums the fixed sizes and the
 * positive proportions, then walks the items in the order added, giving each its rectangle and
 * drawing every child except the focused one, which is drawn after the rest. Add, remove, resize
 * and clear only edit the item list, and sizes are worked out again on every Draw.
 */
#include "tui/flex.h"

#include <algorithm>

namespace skerrymoor::tui {

void DrawChild(Buffer& buf, Primitive& child) {
  Rect r = child.GetRect();
  Rect old = buf.Clip();
  int x0 = std::max(r.x, old.x);
  int y0 = std::max(r.y, old.y);
  int x1 = std::min(r.x + r.width, old.x + old.width);
  int y1 = std::min(r.y + r.height, old.y + old.height);
  // An empty overlap (a child outside the clip, or of zero size) draws nothing and leaves the clip
  // as it was.
  if (x1 <= x0 || y1 <= y0) {
    return;
  }
  buf.SetClip(Rect{x0, y0, x1 - x0, y1 - y0});
  child.Draw(buf);
  // Restoring the old clip lets the siblings drawn next use space outside this child's rectangle.
  buf.SetClip(old);
}

Flex& Flex::AddItem(PrimitivePtr item, int fixedSize, int proportion, bool focus) {
  items_.push_back({std::move(item), fixedSize, proportion, focus});
  return *this;
}

Flex& Flex::RemoveItem(const PrimitivePtr& item) {
  // Compares the shared pointers, so every entry holding the same primitive goes, duplicates
  // included.
  std::erase_if(items_, [&](const Item& i) { return i.item == item; });
  return *this;
}

Flex& Flex::ResizeItem(const PrimitivePtr& item, int fixedSize, int proportion) {
  for (Item& i : items_) {
    if (i.item == item) {
      i.fixedSize = fixedSize;
      i.proportion = proportion;
    }
  }
  return *this;
}

Flex& Flex::Clear() {
  items_.clear();
  return *this;
}

void Flex::Draw(Buffer& buf) {
  DrawBox(buf);
  Rect inner = GetInnerRect();
  int total = direction_ == kColumn ? inner.width : inner.height;
  int left = total;
  int proportionSum = 0;
  for (const Item& i : items_) {
    // Fixed sizes are subtracted even when they add up to more than the total; left is clamped at
    // zero below, so the proportional items then get zero.
    if (i.fixedSize > 0) {
      left -= i.fixedSize;
    } else {
      proportionSum += std::max(0, i.proportion);
    }
  }
  left = std::max(0, left);
  int pos = direction_ == kColumn ? inner.x : inner.y;
  Primitive* focused = nullptr;
  for (const Item& i : items_) {
    int size = i.fixedSize;
    // An item with no fixed size and a proportion of zero or less gets size 0.
    if (size <= 0) {
      size = 0;
      int p = std::max(0, i.proportion);
      if (proportionSum > 0 && p > 0) {
        // With left 70 and proportions 1 and 2 (sum 3): the first gets 70*1/3 = 23, then 47*2/2 =
        // 47, so the last positive share takes all that remains.
        size = left * p / proportionSum;
        left -= size;
        proportionSum -= p;
      }
    }
    if (i.item) {
      if (direction_ == kColumn) {
        i.item->SetRect(pos, inner.y, size, inner.height);
      } else {
        i.item->SetRect(inner.x, pos, inner.width, size);
      }
      // The focused item is drawn last so that its overlays (an open
      // drop-down) stay on top of its neighbours.
      if (i.item->HasFocus()) {
        focused = i.item.get();
      } else {
        DrawChild(buf, *i.item);
      }
    }
    // A null item still advances the position, leaving empty space of its size.
    pos += size;
  }
  if (focused != nullptr) {
    DrawChild(buf, *focused);
  }
}

PrimitivePtr Flex::FocusTarget() const { return FindFocusItem(items_); }

const PrimitivePtr* Flex::FocusedChild() const { return FindFocusedItem(items_); }

}  // namespace skerrymoor::tui
