// A row or column of items with fixed and proportional sizes.
//
// Layout rule: fixed items get their size; the space left is shared by the
// proportional items in the order they were added, each taking
// left * proportion / (sum of proportions still to place), rounded down, so
// the last one takes the remainder and the sizes always add up.
// Worked example (a test): width 80, items (fixed 10), (proportion 1),
// (proportion 2): 70 left; the second gets 70*1/3 = 23, the third 47*2/2 = 47;
// they start at x = 0, 10 and 33.
#pragma once

#include <vector>

#include "tui/container.h"

namespace skerrymoor::tui {

class Flex : public ContainerBase<Flex> {
 public:
  // kColumn: items side by side, left to right (one item per column; the
  // default). kRow: items stacked top to bottom (one item per row).
  enum Direction { kColumn, kRow };

  Flex& SetDirection(Direction d) { return Set(direction_, d); }
  // `item` may be null: empty space of that size. `fixedSize` > 0 is a fixed
  // size in cells; otherwise the item takes `proportion` shares of the rest.
  // With `focus` the item gets the focus when the flex gets it.
  Flex& AddItem(PrimitivePtr item, int fixedSize, int proportion, bool focus);
  // Removes every entry of the item.
  Flex& RemoveItem(const PrimitivePtr& item);
  Flex& ResizeItem(const PrimitivePtr& item, int fixedSize, int proportion);
  Flex& Clear();
  int GetItemCount() const { return static_cast<int>(items_.size()); }
  PrimitivePtr GetItem(int index) const { return items_.at(static_cast<size_t>(index)).item; }

  void Draw(Buffer& buf) override;

 protected:
  PrimitivePtr FocusTarget() const override;
  const PrimitivePtr* FocusedChild() const override;

 private:
  struct Item {
    PrimitivePtr item;
    int fixedSize;
    int proportion;
    bool focus;
  };
  Direction direction_ = kColumn;
  std::vector<Item> items_;
};

// Draws `child` clipped to its own rectangle (and the current clip).
void DrawChild(Buffer& buf, Primitive& child);

}  // namespace skerrymoor::tui
