/*
 * Draws the label centred in a focus-dependent style. Enter calls the selected function, and the
 * navigation keys go to the exit function if one is set.
 */
#include "tui/button.h"

#include "tui/draw.h"
#include "tui/tags.h"

namespace skerrymoor::tui {

// The label "OK" is two columns wide, which gives 4.
int Button::Width() const { return TaggedWidth(label_) + 2; }

void Button::Draw(Buffer& buf) {
  Style s = HasFocus() ? activated_ : style_;
  buf.Fill(rect_, ' ', s);
  if (rect_.height <= 0) {
    return;
  }
  // This is the middle row: a height of 3 prints on rect_.y + 1.
  int y = rect_.y + rect_.height / 2;
  PrintText(buf, rect_.x, y, rect_.width, label_, Align::kCenter, s);
}

bool Button::KeyHandler(const KeyEvent& key, const FocusFunc&) {
  switch (key.key) {
    case Key::kEnter:
      if (selected_) {
        selected_();
      }
      // Enter is consumed even when no function is set.
      return true;
    case Key::kTab:
    case Key::kBacktab:
    case Key::kUp:
    case Key::kDown:
    case Key::kLeft:
    case Key::kRight:
    case Key::kEsc:
      if (exit_) {
        exit_(key.key);
        return true;
      }
      // Without an exit function these keys stay unused, so an enclosing widget can act on them.
      return false;
    default:
      return false;
  }
}

}  // namespace skerrymoor::tui
