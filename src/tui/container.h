// The focus and key plumbing shared by the layout widgets that hold other
// primitives (Flex, Grid, Pages, Frame): the container passes its focus on
// to one child, counts as focused while any child is, and hands its keys to
// the child that has the focus.
#pragma once

#include "tui/box.h"

namespace skerrymoor::tui {

template <typename Self>
class ContainerBase : public BoxBase<Self> {
 public:
  // Passes the focus on to FocusTarget(); without one the container keeps it.
  void Focus(const FocusFunc& delegate) override {
    if (PrimitivePtr child = FocusTarget()) {
      this->hasFocus_ = false;
      delegate(child);
    } else {
      this->hasFocus_ = true;
    }
  }
  bool HasFocus() const override { return this->hasFocus_ || FocusedChild() != nullptr; }

 protected:
  bool KeyHandler(const KeyEvent& key, const FocusFunc& setFocus) override {
    const PrimitivePtr* focused = FocusedChild();
    if (focused == nullptr) {
      return false;
    }
    PrimitivePtr child = *focused;  // the handler may remove it from the container
    return child->HandleKey(key, setFocus);
  }
  // The child that gets the focus when the container does (null: none).
  virtual PrimitivePtr FocusTarget() const = 0;
  // The child that has the focus (or contains it), or null. A pointer into
  // the container, so that HasFocus, called on every draw, copies nothing.
  virtual const PrimitivePtr* FocusedChild() const = 0;
};

// For containers whose entries hold their child in `item`: the first entry
// whose child has the focus.
template <typename Entries>
const PrimitivePtr* FindFocusedItem(const Entries& entries) {
  for (const auto& e : entries) {
    if (e.item && e.item->HasFocus()) {
      return &e.item;
    }
  }
  return nullptr;
}

// The child of the first entry marked `focus` (null: none).
template <typename Entries>
PrimitivePtr FindFocusItem(const Entries& entries) {
  for (const auto& e : entries) {
    if (e.item && e.focus) {
      return e.item;
    }
  }
  return nullptr;
}

}  // namespace skerrymoor::tui
