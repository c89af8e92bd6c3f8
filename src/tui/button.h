// A labelled button: Enter runs its function.
#pragma once

#include <functional>
#include <string>

#include "tui/box.h"

namespace skerrymoor::tui {

class Button : public BoxBase<Button> {
 public:
  explicit Button(std::string label = "") : label_(std::move(label)) {}
  Button& SetLabel(std::string label) { return Set(label_, std::move(label)); }
  const std::string& GetLabel() const { return label_; }
  // Look when not focused and when focused (default: reversed).
  Button& SetStyle(Style s) { return Set(style_, s); }
  Button& SetActivatedStyle(Style s) { return Set(activated_, s); }
  Button& SetSelectedFunc(std::function<void()> f) { return Set(selected_, std::move(f)); }
  // Keys that leave the button (Tab, Shift-Tab, arrows, Esc) when it is used alone.
  Button& SetExitFunc(std::function<void(Key)> f) { return Set(exit_, std::move(f)); }
  // Columns the button needs: the label plus one blank each side.
  int Width() const;

  void Draw(Buffer& buf) override;

 protected:
  bool KeyHandler(const KeyEvent& key, const FocusFunc& setFocus) override;

 private:
  std::string label_;
  Style style_{Color::Default(), Color::Default(), kAttrReverse};
  Style activated_{Color::Default(), Color::Default(), kAttrBold};
  std::function<void()> selected_;
  std::function<void(Key)> exit_;
};

}  // namespace skerrymoor::tui
