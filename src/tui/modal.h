// A centred message box with buttons. The buttons are changed with the arrow
// keys (and Tab); Enter chooses one, Esc cancels. The area around the box is
// left as it is, so the page below stays visible.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tui/box.h"

namespace skerrymoor::tui {

class Modal : public BoxBase<Modal> {
 public:
  Modal();
  // What a modal keeps of its message: more than any screen shows, and little
  // enough to wrap at every frame (a tool's whole failure can be megabytes).
  static constexpr size_t kMaxTextLines = 100;
  static constexpr size_t kMaxTextBytes = 16 * 1024;
  // The message (colour tags allowed; lines break at "\n" and wrap). Past
  // kMaxTextLines lines or kMaxTextBytes bytes it is cut, and "…" ends it.
  Modal& SetText(std::string text);
  const std::string& GetText() const { return text_; }
  Modal& AddButtons(const std::vector<std::string>& labels);
  Modal& ClearButtons();
  int GetButtonCount() const { return static_cast<int>(buttons_.size()); }
  // Which button has the focus.
  Modal& SetFocus(int index);
  int GetFocusedButton() const { return focused_; }
  Modal& SetTextColor(Color c) { return Set(textColor_, c); }
  Modal& SetButtonBackgroundColor(Color c) { return Set(buttonStyle_.bg, c); }
  Modal& SetButtonTextColor(Color c) { return Set(buttonStyle_.fg, c); }
  // The focused button's look (default: the button colours swapped).
  Modal& SetButtonActivatedStyle(Style s) {
    activatedStyle_ = s;
    hasActivatedStyle_ = true;
    return *this;
  }
  // Called with the chosen button's index and label, or (-1, "") on Esc.
  Modal& SetDoneFunc(std::function<void(int, const std::string&)> f) {
    return Set(done_, std::move(f));
  }

  void Draw(Buffer& buf) override;

 protected:
  bool KeyHandler(const KeyEvent& key, const FocusFunc& setFocus) override;

 private:
  std::string text_;
  std::vector<std::string> buttons_;
  int focused_ = 0;
  Color textColor_;
  Style buttonStyle_{Color::Default(), Color::Default(), kAttrNone};
  Style activatedStyle_;
  bool hasActivatedStyle_ = false;
  std::function<void(int, const std::string&)> done_;
};

}  // namespace skerrymoor::tui
