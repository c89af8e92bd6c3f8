/*
 * Draws a centered message box with a row of buttons over whatever is already on screen. SetText
 * caps the text by bytes and by lines. Draw sizes the box from the button row and a third of
 * rect_, wraps the text, and paints only the frame, the text and the buttons. KeyHandler moves
 * focused_ cyclically among the buttons. It reports Enter with the focused index and its label.
 * Esc, or Enter when there are no buttons, reports -1 with an empty label.
 */
#include "tui/modal.h"

#include <algorithm>

#include "tui/draw.h"
#include "tui/tags.h"

namespace skerrymoor::tui {

Modal::Modal() { border_ = true; }

Modal& Modal::AddButtons(const std::vector<std::string>& labels) {
  buttons_.insert(buttons_.end(), labels.begin(), labels.end());
  return *this;
}

Modal& Modal::ClearButtons() {
  buttons_.clear();
  // Only clearing resets the focus; AddButtons leaves focused_ unchanged.
  focused_ = 0;
  return *this;
}

Modal& Modal::SetFocus(int index) {
  if (!buttons_.empty()) {
    // Clamps an out-of-range index; the call is ignored while there are no buttons.
    focused_ = std::clamp(index, 0, GetButtonCount() - 1);
  }
  return *this;
}

Modal& Modal::SetText(std::string text) {
  size_t cut = std::min(text.size(), kMaxTextBytes);
  size_t lines = 0;
  for (size_t i = 0; i < cut; ++i) {
    // Cuts at the newline that completes kMaxTextLines lines, dropping that newline and everything
    // after it. Lines are only counted within the byte cap, so the byte cut still applies when
    // there are fewer newlines.
    if (text[i] == '\n' && ++lines == kMaxTextLines) {
      cut = i;
      break;
    }
  }
  if (cut < text.size()) {
    // Never inside a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) {
      --cut;
    }
    text.resize(cut);
    // Marks the truncation with an ellipsis on its own line.
    text += "\n…";
  }
  return Set(text_, std::move(text));
}

void Modal::Draw(Buffer& buf) {
  constexpr int kButtonGap = 2;
  int buttonsWidth = 0;
  for (const std::string& label : buttons_) {
    // Each button takes its label width plus 4 padding columns, with a 2-column gap between
    // buttons. For example, "OK" and "Cancel" give (2+4+2) + (6+4+2) = 20, minus the trailing gap,
    // which is 18.
    buttonsWidth += TaggedWidth(label) + 4 + kButtonGap;
  }
  buttonsWidth = std::max(0, buttonsWidth - kButtonGap);
  int maxInner = std::max(1, rect_.width - 4);
  // The text width is at least a third of the rect and wide enough for the buttons, but no more
  // than the rect width minus 4. For example, a rect 90 wide with 18 columns of buttons gives
  // width 30 and a box 34 wide.
  int width = std::min(maxInner, std::max(rect_.width / 3, buttonsWidth));
  Style textStyle{textColor_, background_, kAttrNone};
  std::vector<std::vector<StyledRune>> lines =
      WrapText(ParseTagged(text_, textStyle, true, true), width, true);
  // The height is the text lines plus 6 rows, capped at the rect height; when it is capped, the
  // rows for text shrink first (textRows = height - 6).
  int height = std::min(rect_.height, static_cast<int>(lines.size()) + 6);
  int boxWidth = width + 4;
  Rect frame{rect_.x + (rect_.width - boxWidth) / 2, rect_.y + (rect_.height - height) / 2,
             boxWidth, height};
  // Draw only the frame: the page below stays visible around it.
  Rect saved = rect_;
  // DrawBox draws at rect_, so rect_ is set to the frame for that call and restored right after.
  rect_ = frame;
  DrawBox(buf);
  rect_ = saved;
  int textRows = std::max(0, height - 6);
  for (int i = 0; i < textRows && i < static_cast<int>(lines.size()); ++i) {
    PrintRunes(buf, frame.x + 2, frame.y + 2 + i, width, lines[static_cast<size_t>(i)],
               Align::kCenter);
  }
  if (buttons_.empty() || height < 4) {
    return;
  }
  // The buttons sit on the third row from the bottom, centered within the text width.
  int y = frame.y + height - 3;
  int x = frame.x + 2 + std::max(0, (width - buttonsWidth) / 2);
  Style normal = buttonStyle_;
  // Without an activated style, the focused button swaps foreground and background. When both are
  // default the swap changes nothing, so reverse is used instead.
  Style active =
      hasActivatedStyle_ ? activatedStyle_ : Style{buttonStyle_.bg, buttonStyle_.fg, kAttrNone};
  if (!hasActivatedStyle_ && buttonStyle_.fg.IsDefault() && buttonStyle_.bg.IsDefault()) {
    active.attrs = kAttrReverse;
  }
  for (int i = 0; i < GetButtonCount(); ++i) {
    const std::string& label = buttons_[static_cast<size_t>(i)];
    int w = TaggedWidth(label) + 4;
    Style s = i == focused_ ? active : normal;
    buf.Fill(Rect{x, y, w, 1}, ' ', s);
    PrintText(buf, x, y, w, label, Align::kCenter, s);
    x += w + kButtonGap;
  }
}

bool Modal::KeyHandler(const KeyEvent& key, const FocusFunc&) {
  int n = GetButtonCount();
  switch (key.key) {
    case Key::kLeft:
    case Key::kUp:
    case Key::kBacktab:
      if (n > 0) {
        // Adding n - 1 keeps the result non-negative; with 3 buttons, focus 0 moves to 2.
        focused_ = (focused_ + n - 1) % n;
      }
      return true;
    case Key::kRight:
    case Key::kDown:
    case Key::kTab:
      if (n > 0) {
        focused_ = (focused_ + 1) % n;
      }
      return true;
    case Key::kEnter:
      if (done_) {
        // Copy: the done function usually removes this modal.
        auto done = done_;
        if (n > 0) {
          // The label is copied before the call so it stays valid if done clears the buttons or
          // removes the modal.
          std::string label = buttons_[static_cast<size_t>(focused_)];
          done(focused_, label);
        } else {
          done(-1, "");
        }
      }
      return true;
    case Key::kEsc:
      if (done_) {
        auto done = done_;
        done(-1, "");
      }
      return true;
    default:
      return false;
  }
}

}  // namespace skerrymoor::tui
