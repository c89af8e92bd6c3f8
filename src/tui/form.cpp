/*
 * Implements Form, which keeps items and buttons in two vectors but treats them as one run of
 * elements, items first and then buttons, with focused_ an index into that run. FocusElement blurs
 * every other focused element and focuses the chosen one only while the form itself holds the
 * focus. Draw stacks the items top to bottom with itemPadding_ rows between them, puts the buttons
 * on the next row, and then lets every item draw its overlay over the rest. ClaimParts runs in
 * Focus and Draw, so parts added before the form was owned by a shared_ptr get the form as their
 * focus owner.
 */
#include "tui/form.h"

#include <algorithm>

#include "tui/draw.h"
#include "tui/flex.h"
#include "tui/tags.h"

namespace skerrymoor::tui {
namespace {

// Items and buttons are looked up and taken out alike.
template <typename T>
std::shared_ptr<T> ElementAt(const std::vector<std::shared_ptr<T>>& elements, int index) {
  // Out-of-range indexes, negative ones included, give null instead of throwing.
  if (index < 0 || index >= static_cast<int>(elements.size())) {
    return nullptr;
  }
  return elements[static_cast<size_t>(index)];
}

template <typename T>
int IndexOfLabel(const std::vector<std::shared_ptr<T>>& elements, const std::string& label) {
  // Returns the first match, so with duplicate labels the later elements cannot be found by label.
  for (size_t i = 0; i < elements.size(); ++i) {
    if (elements[i]->GetLabel() == label) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Blurs and removes element `index`; false when there is none.
template <typename T>
bool TakeOut(std::vector<std::shared_ptr<T>>& elements, int index) {
  if (index < 0 || index >= static_cast<int>(elements.size())) {
    return false;
  }
  auto& e = elements[static_cast<size_t>(index)];
  // Blurred and detached from the form before it is erased, so a removed element does not keep the
  // focus or point back to this form.
  e->Blur();
  e->SetFocusOwner({});
  elements.erase(elements.begin() + index);
  return true;
}

template <typename T>
void TakeOutAll(std::vector<std::shared_ptr<T>>& elements) {
  for (auto& e : elements) {
    e->Blur();
    e->SetFocusOwner({});
  }
  elements.clear();
}

}  // namespace

void FormText::Draw(Buffer& buf) {
  DrawBox(buf);
  Rect inner = GetInnerRect();
  // DrawLabel returns the columns the label takes, capped at the inner width, and the text starts
  // after them.
  int labelW = DrawLabel(buf, inner, Color::Default());
  int width = inner.width - labelW;
  // A positive width_ caps the text width; zero or less uses all the space after the label.
  if (width_ > 0) {
    width = std::min(width, width_);
  }
  Style base{Color::Default(), background_, kAttrNone};
  std::vector<std::vector<StyledRune>> lines =
      WrapText(ParseTagged(text_, base, dynamicColors_, true), width, true);
  // Wrapped lines past the inner height are not drawn.
  for (int i = 0; i < std::min(inner.height, static_cast<int>(lines.size())); ++i) {
    PrintRunes(buf, inner.x + labelW, inner.y + i, width, lines[static_cast<size_t>(i)],
               Align::kLeft);
  }
}

Form::Form() { SetBorderPadding(1, 1, 1, 1); }

Form& Form::AddInputField(std::string label, const std::string& value, int fieldWidth,
                          std::function<bool(const std::string&, char32_t)> accept,
                          std::function<void(const std::string&)> changed) {
  auto field = std::make_shared<InputField>();
  field->SetLabel(std::move(label)).SetFieldWidth(fieldWidth).SetText(value);
  field->SetAcceptanceFunc(std::move(accept)).SetChangedFunc(std::move(changed));
  return AddFormItem(field);
}

Form& Form::AddDropDown(std::string label, std::vector<std::string> options, int initialOption,
                        DropDown::SelectedFunc selected) {
  auto dd = std::make_shared<DropDown>();
  dd->SetLabel(std::move(label)).SetOptions(std::move(options), std::move(selected));
  // A negative initialOption leaves the drop-down's own current option.
  if (initialOption >= 0) {
    dd->SetCurrentOption(initialOption);
  }
  return AddFormItem(dd);
}

Form& Form::AddTextView(std::string label, std::string text, int width, int height,
                        bool dynamicColors) {
  return AddFormItem(
      std::make_shared<FormText>(std::move(label), std::move(text), width, height, dynamicColors));
}

Form& Form::AddFormItem(std::shared_ptr<FormItem> item) {
  // weak_from_this gives an empty pointer while the form is not owned by a shared_ptr; ClaimParts
  // sets the owner again later.
  item->SetFocusOwner(weak_from_this());
  items_.push_back(std::move(item));
  return *this;
}

Form& Form::AddButton(std::string label, std::function<void()> selected) {
  auto b = std::make_shared<Button>(std::move(label));
  b->SetSelectedFunc(std::move(selected));
  // A new button takes the form's current button styles; SetButtonStyle and
  // SetButtonActivatedStyle also restyle the buttons already added.
  b->SetStyle(buttonStyle_).SetActivatedStyle(buttonActivated_);
  b->SetFocusOwner(weak_from_this());
  buttons_.push_back(std::move(b));
  return *this;
}

void Form::ClaimParts() {
  // Parts added before the form was held by a shared_ptr got no owner.
  std::weak_ptr<Primitive> self = weak_from_this();
  for (auto& item : items_) {
    item->SetFocusOwner(self);
  }
  for (auto& b : buttons_) {
    b->SetFocusOwner(self);
  }
}

void Form::FocusOnPart(const Primitive& part) {
  for (int i = 0; i < ElementCount(); ++i) {
    // Compares addresses, so only this form's own items and buttons match; any other part leaves
    // focused_ unchanged.
    if (Element(i) == &part) {
      focused_ = i;
      return;
    }
  }
}

std::shared_ptr<FormItem> Form::GetFormItem(int index) const { return ElementAt(items_, index); }

std::shared_ptr<FormItem> Form::GetFormItemByLabel(const std::string& label) const {
  return GetFormItem(GetFormItemIndex(label));
}

int Form::GetFormItemIndex(const std::string& label) const { return IndexOfLabel(items_, label); }

Form& Form::RemoveFormItem(int index) {
  if (TakeOut(items_, index)) {
    // The focus is re-applied only when something was actually removed.
    KeepFocusInRange();
  }
  return *this;
}

std::shared_ptr<Button> Form::GetButton(int index) const { return ElementAt(buttons_, index); }

int Form::GetButtonIndex(const std::string& label) const { return IndexOfLabel(buttons_, label); }

Form& Form::RemoveButton(int index) {
  if (TakeOut(buttons_, index)) {
    KeepFocusInRange();
  }
  return *this;
}

Form& Form::ClearButtons() {
  TakeOutAll(buttons_);
  KeepFocusInRange();
  return *this;
}

void Form::KeepFocusInRange() {
  // With focus on element 4 and only 4 elements left, the focus moves to index 3; with none left
  // the index becomes 0.
  FocusElement(std::clamp(focused_, 0, std::max(0, ElementCount() - 1)));
}

Form& Form::Clear(bool includeButtons) {
  TakeOutAll(items_);
  if (includeButtons) {
    ClearButtons();
  }
  focused_ = 0;
  // With no elements, FocusElement(0) only sets focused_ and focuses nothing.
  FocusElement(0);
  return *this;
}

Form& Form::SetButtonStyle(Style s) {
  buttonStyle_ = s;
  for (auto& b : buttons_) {
    b->SetStyle(s);
  }
  return *this;
}

Form& Form::SetButtonActivatedStyle(Style s) {
  buttonActivated_ = s;
  for (auto& b : buttons_) {
    b->SetActivatedStyle(s);
  }
  return *this;
}

Box* Form::Element(int index) const {
  // Indexes run through the items first, then the buttons: with 2 items, index 2 is the first
  // button.
  if (index < 0) {
    return nullptr;
  }
  if (index < GetFormItemCount()) {
    return items_[static_cast<size_t>(index)].get();
  }
  index -= GetFormItemCount();
  if (index < GetButtonCount()) {
    return buttons_[static_cast<size_t>(index)].get();
  }
  return nullptr;
}

bool Form::ElementFocusable(int index) const {
  if (index < 0 || index >= ElementCount()) {
    return false;
  }
  if (index < GetFormItemCount()) {
    return items_[static_cast<size_t>(index)]->Focusable();
  }
  // Every button counts as focusable.
  return true;
}

void Form::FocusElement(int index) {
  for (int i = 0; i < ElementCount(); ++i) {
    Box* e = Element(i);
    // Blurs each other element that has the focus before recording the new index, so no other
    // element keeps the focus.
    if (i != index && e->HasFocus()) {
      e->Blur();
    }
  }
  focused_ = index;
  // While the form is not focused, only the index is remembered and Focus applies it later; the
  // delegate passed is a no-op.
  if (hasFocus_ && ElementFocusable(index)) {
    Element(index)->Focus([](const PrimitivePtr&) {});
  }
}

Form& Form::SetFocus(int index) {
  int n = ElementCount();
  if (n == 0) {
    focused_ = 0;
    return *this;
  }
  // The index is clamped first and the search then wraps from there: with 3 elements and index 2
  // not focusable, SetFocus(2) lands on 0. When none is focusable, the focus does not change.
  index = std::clamp(index, 0, n - 1);
  // Land on the next focusable element.
  for (int i = 0; i < n; ++i) {
    int candidate = (index + i) % n;
    if (ElementFocusable(candidate)) {
      FocusElement(candidate);
      return *this;
    }
  }
  return *this;
}

std::pair<int, int> Form::GetFocusedItemIndex() const {
  if (focused_ < GetFormItemCount()) {
    return {focused_, -1};
  }
  return {-1, focused_ - GetFormItemCount()};
}

void Form::Step(int delta) {
  int n = ElementCount();
  for (int i = 1; i <= n; ++i) {
    // The double modulo keeps negative steps in range: with n 4, focused_ 0 and delta -1, (-1 % 4
    // + 4) % 4 = 3. Every other element is tried once, then focused_ itself last; with n 0 the
    // loop does not run.
    int candidate = ((focused_ + delta * i) % n + n) % n;
    if (ElementFocusable(candidate)) {
      FocusElement(candidate);
      return;
    }
  }
}

void Form::Focus(const FocusFunc&) {
  // Claims the parts first, so every item and button has this form as its focus owner before one
  // of them is focused.
  ClaimParts();
  hasFocus_ = true;
  // Re-applies the remembered index, moving on to the next focusable element if that one is not
  // focusable.
  SetFocus(focused_);
}

void Form::Blur() {
  for (int i = 0; i < ElementCount(); ++i) {
    Element(i)->Blur();
  }
  hasFocus_ = false;
}

void Form::Draw(Buffer& buf) {
  ClaimParts();
  DrawBox(buf);
  Rect inner = GetInnerRect();
  // An inner area with no rows or no columns draws only the box, with no items or overlays.
  if (inner.width <= 0 || inner.height <= 0) {
    return;
  }
  int labelWidth = 0;
  for (const auto& item : items_) {
    // The widest label as TaggedWidth measures it, plus one blank, becomes the label column of
    // every item, so the fields line up.
    labelWidth = std::max(labelWidth, TaggedWidth(item->GetLabel()));
  }
  if (labelWidth > 0) {
    ++labelWidth;
  }
  int y = inner.y;
  for (const auto& item : items_) {
    int h = item->GetFieldHeight();
    item->SetFormAttributes(labelWidth, colors_);
    item->SetBackgroundColor(background_);
    // The height is cut to the rows left inside; an item starting below the inner area gets height
    // 0 and is not drawn, though y still advances.
    item->SetRect(inner.x, y, inner.width, std::max(0, std::min(h, inner.y + inner.height - y)));
    if (y < inner.y + inner.height) {
      DrawChild(buf, *item);
    }
    y += h + itemPadding_;
  }
  if (!buttons_.empty() && y < inner.y + inner.height) {
    // Each button takes its label width plus two columns, with two blank columns between buttons:
    // widths 2 and 4 give 4 + 2 + 6 = 12 columns.
    constexpr int kGap = 2;
    int total = 0;
    for (const auto& b : buttons_) {
      total += b->Width() + 2 + kGap;
    }
    total -= kGap;
    int x = inner.x;
    if (buttonsAlign_ == Align::kCenter) {
      // When the buttons are wider than the area, centring and right alignment never move the row
      // left of inner.x.
      x += std::max(0, (inner.width - total) / 2);
    } else if (buttonsAlign_ == Align::kRight) {
      x += std::max(0, inner.width - total);
    }
    for (const auto& b : buttons_) {
      int w = b->Width() + 2;
      b->SetRect(x, y, w, 1);
      DrawChild(buf, *b);
      x += w + kGap;
    }
  }
  // Open drop-down lists go over everything else in the form.
  for (const auto& item : items_) {
    // Each item gets the whole inner area for its overlay.
    item->DrawOverlay(buf, inner);
  }
}

bool Form::KeyHandler(const KeyEvent& key, const FocusFunc& setFocus) {
  int itemCount = GetFormItemCount();
  Box* e = Element(focused_);
  // The focused element sees the key first; the form's navigation applies only when that element
  // does not handle it.
  if (e != nullptr && e->HandleKey(key, setFocus)) {
    return true;
  }
  bool onButton = focused_ >= itemCount;
  switch (key.key) {
    case Key::kTab:
    case Key::kDown:
    case Key::kEnter:
      Step(1);
      return true;
    case Key::kBacktab:
    case Key::kUp:
      Step(-1);
      return true;
    case Key::kLeft:
      // Left and Right step only while a button is focused, and may then step back onto an item;
      // on an item they return false.
      if (onButton) {
        Step(-1);
        return true;
      }
      return false;
    case Key::kRight:
      if (onButton) {
        Step(1);
        return true;
      }
      return false;
    case Key::kEsc:
      if (cancel_) {
        // A copy is called, so the function may replace or clear cancel_ while it runs.
        auto f = cancel_;
        f();
        return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace skerrymoor::tui
