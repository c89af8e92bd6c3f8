// A field showing one of several options; Enter or Space opens the list,
// arrows move in it, Enter picks, Esc closes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tui/form_item.h"

namespace skerrymoor::tui {

class DropDown : public FormItem, public Chainable<DropDown> {
 public:
  using SelectedFunc = std::function<void(const std::string& text, int index)>;

  DropDown& SetLabel(std::string label) { return Set(label_, std::move(label)); }
  const std::string& GetLabel() const override { return label_; }
  // Replaces the options; no option is current until SetCurrentOption.
  DropDown& SetOptions(std::vector<std::string> options, SelectedFunc selected);
  DropDown& AddOption(std::string text);
  int GetOptionCount() const { return static_cast<int>(options_.size()); }
  // Makes the option current and calls the selected function (-1: none).
  DropDown& SetCurrentOption(int index);
  // The current option's index (-1 when none) and text.
  std::pair<int, std::string> GetCurrentOption() const;
  DropDown& SetSelectedFunc(SelectedFunc f) { return Set(selected_, std::move(f)); }
  DropDown& SetFieldWidth(int width) { return Set(fieldWidth_, std::max(0, width)); }
  DropDown& SetLabelColor(Color c) { return Set(labelColor_, c); }
  DropDown& SetFieldTextColor(Color c) { return Set(fieldStyle_.fg, c); }
  DropDown& SetFieldBackgroundColor(Color c) { return Set(fieldStyle_.bg, c); }
  // Shown when no option is current.
  DropDown& SetPlaceholder(std::string text) { return Set(placeholder_, std::move(text)); }
  bool IsOpen() const { return open_; }

  void Draw(Buffer& buf) override;
  void DrawOverlay(Buffer& buf, Rect area) override;
  void Blur() override {
    open_ = false;
    FormItem::Blur();
  }

 protected:
  bool KeyHandler(const KeyEvent& key, const FocusFunc& setFocus) override;

 private:
  int FieldX() const;
  int FieldWidth() const;

  std::string label_;
  std::vector<std::string> options_;
  int current_ = -1;
  int highlighted_ = 0;
  bool open_ = false;
  int fieldWidth_ = 0;
  std::string placeholder_;
  Color labelColor_;
  Style fieldStyle_{Color::Default(), Color::Default(), kAttrUnderline};
  SelectedFunc selected_;
};

}  // namespace skerrymoor::tui
