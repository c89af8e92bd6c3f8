// A form: labelled fields in rows (input fields, drop-downs, read-only text)
// and a row of buttons. Tab, Down or Enter move to the next field, Shift-Tab
// or Up to the previous one; the arrows also move between buttons; Esc calls
// the cancel function.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tui/button.h"
#include "tui/drop_down.h"
#include "tui/form_item.h"
#include "tui/input_field.h"

namespace skerrymoor::tui {

// A read-only, possibly multi-line text with a label; never takes the focus.
class FormText : public FormItem, public Chainable<FormText> {
 public:
  FormText(std::string label, std::string text, int width, int height, bool dynamicColors)
      : label_(std::move(label)),
        text_(std::move(text)),
        width_(width),
        height_(std::max(1, height)),
        dynamicColors_(dynamicColors) {}
  const std::string& GetLabel() const override { return label_; }
  FormText& SetText(std::string text) { return Set(text_, std::move(text)); }
  const std::string& GetText() const { return text_; }
  int GetFieldHeight() const override { return height_; }
  bool Focusable() const override { return false; }
  void Draw(Buffer& buf) override;

 private:
  std::string label_;
  std::string text_;
  int width_;
  int height_;
  bool dynamicColors_;
};

class Form : public BoxBase<Form> {
 public:
  Form();
  Form& AddInputField(std::string label, const std::string& value, int fieldWidth,
                      std::function<bool(const std::string&, char32_t)> accept,
                      std::function<void(const std::string&)> changed);
  Form& AddDropDown(std::string label, std::vector<std::string> options, int initialOption,
                    DropDown::SelectedFunc selected);
  Form& AddTextView(std::string label, std::string text, int width, int height, bool dynamicColors);
  Form& AddFormItem(std::shared_ptr<FormItem> item);
  Form& AddButton(std::string label, std::function<void()> selected);

  int GetFormItemCount() const { return static_cast<int>(items_.size()); }
  std::shared_ptr<FormItem> GetFormItem(int index) const;
  std::shared_ptr<FormItem> GetFormItemByLabel(const std::string& label) const;
  int GetFormItemIndex(const std::string& label) const;
  Form& RemoveFormItem(int index);
  int GetButtonCount() const { return static_cast<int>(buttons_.size()); }
  std::shared_ptr<Button> GetButton(int index) const;
  int GetButtonIndex(const std::string& label) const;
  Form& RemoveButton(int index);
  Form& ClearButtons();
  // Removes the items (and the buttons too when `includeButtons`).
  Form& Clear(bool includeButtons);

  // Focus on item `index`; indexes past the items count the buttons.
  Form& SetFocus(int index);
  // The focused item's index (or -1) and the focused button's index (or -1).
  std::pair<int, int> GetFocusedItemIndex() const;

  Form& SetLabelColor(Color c) { return Set(colors_.label, c); }
  Form& SetFieldTextColor(Color c) { return Set(colors_.fieldText, c); }
  Form& SetFieldBackgroundColor(Color c) { return Set(colors_.fieldBackground, c); }
  Form& SetButtonStyle(Style s);
  Form& SetButtonActivatedStyle(Style s);
  Form& SetButtonsAlign(Align a) { return Set(buttonsAlign_, a); }
  // Empty rows between items (default 1).
  Form& SetItemPadding(int rows) { return Set(itemPadding_, std::max(0, rows)); }
  Form& SetCancelFunc(std::function<void()> f) { return Set(cancel_, std::move(f)); }

  void Draw(Buffer& buf) override;
  void Focus(const FocusFunc& delegate) override;
  void Blur() override;
  // The form keeps the focus of its fields and buttons: focusing one of them
  // through the application focuses the form on it.
  void FocusOnPart(const Primitive& part) override;

 protected:
  bool KeyHandler(const KeyEvent& key, const FocusFunc& setFocus) override;

 private:
  // Makes this form the focus owner of every item and button.
  void ClaimParts();
  int ElementCount() const { return GetFormItemCount() + GetButtonCount(); }
  Box* Element(int index) const;
  bool ElementFocusable(int index) const;
  void FocusElement(int index);
  // After a removal: the focus stays at its index, or goes to the last element.
  void KeepFocusInRange();
  void Step(int delta);

  std::vector<std::shared_ptr<FormItem>> items_;
  std::vector<std::shared_ptr<Button>> buttons_;
  FormColors colors_;
  Style buttonStyle_{Color::Default(), Color::Default(), kAttrReverse};
  Style buttonActivated_{Color::Default(), Color::Default(), kAttrBold};
  Align buttonsAlign_ = Align::kLeft;
  int itemPadding_ = 1;
  int focused_ = 0;
  std::function<void()> cancel_;
};

}  // namespace skerrymoor::tui
