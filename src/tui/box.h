// The base of every widget: a rectangle that draws itself and takes keys and
// focus (Primitive), and the bordered, titled, coloured box around most
// widgets, with a per-widget input capture (Box).
//
// Widgets are held by std::shared_ptr and owned by the UI loop: create them
// anywhere, but once the application runs, touch them only on the UI loop
// (inside QueueUpdate/QueueUpdateDraw or an input handler).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tui/buffer.h"
#include "tui/event.h"

namespace skerrymoor::tui {

class Primitive;
using PrimitivePtr = std::shared_ptr<Primitive>;
// Moves the application's focus to the given primitive.
using FocusFunc = std::function<void(const PrimitivePtr&)>;
// Sees a key before the widget; returns the key to pass on (possibly a
// different one) or nullopt to consume it.
using InputCapture = std::function<std::optional<KeyEvent>(const KeyEvent&)>;

class Primitive : public std::enable_shared_from_this<Primitive> {
 public:
  virtual ~Primitive() = default;
  virtual void Draw(Buffer& buf) = 0;
  Rect GetRect() const { return rect_; }
  virtual void SetRect(int x, int y, int width, int height) { rect_ = {x, y, width, height}; }
  // Handles a key that reached this primitive; true when it was used.
  // `setFocus` lets a widget move the focus (a form to its next field).
  virtual bool HandleKey(const KeyEvent& key, const FocusFunc& setFocus) = 0;
  // Called when the primitive gets the focus; containers pass it on through
  // `delegate` to the child that should have it.
  virtual void Focus(const FocusFunc& delegate) { (void)delegate, hasFocus_ = true; }
  virtual void Blur() { hasFocus_ = false; }
  // True when this primitive or (for containers) one of its children has the focus.
  virtual bool HasFocus() const { return hasFocus_; }

  // The widget that keeps this part's focus itself (a form for its fields
  // and buttons), or null. Application::SetFocus on such a part gives the
  // focus to the owner, on that part, so the owner's own focus and key
  // routing stay right. Set by the owner when the part is added.
  PrimitivePtr GetFocusOwner() const { return focusOwner_.lock(); }
  void SetFocusOwner(std::weak_ptr<Primitive> owner) { focusOwner_ = std::move(owner); }
  // Called on an owner just before it gets the focus for one of its parts:
  // the part that is to have it when Focus comes.
  virtual void FocusOnPart(const Primitive& part) { (void)part; }

 protected:
  Rect rect_;
  bool hasFocus_ = false;

 private:
  std::weak_ptr<Primitive> focusOwner_;
};

class Box : public Primitive {
 public:
  Box& SetBorder(bool on) {
    border_ = on;
    return *this;
  }
  Box& SetTitle(std::string title) {
    title_ = std::move(title);
    return *this;
  }
  Box& SetTitleAlign(Align align) {
    titleAlign_ = align;
    return *this;
  }
  Box& SetTitleColor(Color c) {
    titleColor_ = c;
    return *this;
  }
  Box& SetBorderColor(Color c) {
    borderStyle_.fg = c;
    return *this;
  }
  Box& SetBorderAttributes(uint8_t attrs) {
    borderStyle_.attrs = attrs;
    return *this;
  }
  Box& SetBackgroundColor(Color c) {
    background_ = c;
    return *this;
  }
  Box& SetBorderPadding(int top, int bottom, int left, int right) {
    padTop_ = top, padBottom_ = bottom, padLeft_ = left, padRight_ = right;
    return *this;
  }
  Box& SetInputCapture(InputCapture capture) {
    capture_ = std::move(capture);
    return *this;
  }
  // When false, Draw leaves the cells under the box as they are (except the
  // border): a transparent box.
  Box& SetClear(bool clear) {
    clear_ = clear;
    return *this;
  }

  const std::string& GetTitle() const { return title_; }
  bool HasBorder() const { return border_; }
  Color GetBackgroundColor() const { return background_; }
  const InputCapture& GetInputCapture() const { return capture_; }
  // The area inside border and padding.
  Rect GetInnerRect() const;

  void Draw(Buffer& buf) override { DrawBox(buf); }
  // Runs the input capture, then KeyHandler.
  bool HandleKey(const KeyEvent& key, const FocusFunc& setFocus) final;

 protected:
  // The widget's own keys; the base box uses none.
  virtual bool KeyHandler(const KeyEvent& key, const FocusFunc& setFocus) {
    (void)key, (void)setFocus;
    return false;
  }
  // Background, border and title; widgets call it first in their Draw.
  void DrawBox(Buffer& buf);

  bool border_ = false;
  std::string title_;
  Align titleAlign_ = Align::kCenter;
  Color titleColor_;
  Style borderStyle_;
  Color background_;
  bool clear_ = true;
  int padTop_ = 0, padBottom_ = 0, padLeft_ = 0, padRight_ = 0;
  InputCapture capture_;
};

// Gives a widget `Set` for its one-line chainable setters: stores the value
// and returns the widget as its own type, e.g.
// `List& SetMainTextColor(Color c) { return Set(mainColor_, c); }`.
template <typename Self>
class Chainable {
 protected:
  template <typename T, typename V>
  Self& Set(T& member, V&& value) {
    member = std::forward<V>(value);
    return static_cast<Self&>(*this);
  }
};

// Gives a widget the Box setters with its own type as the return type, so
// chains like `table->SetBorder(true).SetSelectable(true, false)` compile.
template <typename Self>
class BoxBase : public Box, public Chainable<Self> {
 public:
  Self& SetBorder(bool on) { return Chain(Box::SetBorder(on)); }
  Self& SetTitle(std::string title) { return Chain(Box::SetTitle(std::move(title))); }
  Self& SetTitleAlign(Align a) { return Chain(Box::SetTitleAlign(a)); }
  Self& SetTitleColor(Color c) { return Chain(Box::SetTitleColor(c)); }
  Self& SetBorderColor(Color c) { return Chain(Box::SetBorderColor(c)); }
  Self& SetBorderAttributes(uint8_t a) { return Chain(Box::SetBorderAttributes(a)); }
  Self& SetBackgroundColor(Color c) { return Chain(Box::SetBackgroundColor(c)); }
  Self& SetBorderPadding(int t, int b, int l, int r) {
    return Chain(Box::SetBorderPadding(t, b, l, r));
  }
  Self& SetInputCapture(InputCapture c) { return Chain(Box::SetInputCapture(std::move(c))); }
  Self& SetClear(bool clear) { return Chain(Box::SetClear(clear)); }

 private:
  Self& Chain(Box&) { return static_cast<Self&>(*this); }
};

}  // namespace skerrymoor::tui
