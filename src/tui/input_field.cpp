/*
 * Implements a one-line text editor that stores its text as UTF-32 runes, so cursor_ and scroll_
 * are rune indices, and converts to UTF-8 only when it hands text out. SetText filters the input
 * and puts the cursor at the end. KeyHandler edits text_ and cursor_ and calls Changed after each
 * edit it performs. Draw uses cursor_ to adjust scroll_ before painting, so scrolling follows the
 * last cursor move at the next draw. The acceptance function sees the candidate text before a
 * typed rune is committed.
 */
#include "tui/input_field.h"

#include <algorithm>

#include "tui/draw.h"
#include "tui/text.h"

namespace skerrymoor::tui {
namespace {

// Encodes each rune with AppendUtf8 in turn; an empty input gives an empty string.
std::string ToUtf8(const std::u32string& s) {
  std::string out;
  for (char32_t r : s) {
    AppendUtf8(out, r);
  }
  return out;
}

}  // namespace

InputField& InputField::SetText(std::string_view text) {
  text_.clear();
  size_t pos = 0;
  // DecodeRune advances pos itself, so the loop ends once every byte is consumed.
  while (pos < text.size()) {
    char32_t r = DecodeRune(text, pos);
    // Applies the same rule KeyHandler uses for typed runes, so text_ only ever holds runes that
    // take at least one column.
    if (!IsControl(r) && RuneWidth(r) > 0) {
      text_.push_back(r);
    }
  }
  cursor_ = text_.size();
  // Fires even when the new text equals the old one.
  Changed();
  return *this;
}

std::string InputField::GetText() const { return ToUtf8(text_); }

void InputField::Changed() {
  if (changed_) {
    changed_(GetText());
  }
}

void InputField::Draw(Buffer& buf) {
  DrawBox(buf);
  Rect inner = GetInnerRect();
  if (inner.width <= 0 || inner.height <= 0) {
    return;
  }
  Style field = FieldStyle(fieldStyle_);
  int labelW = DrawLabel(buf, inner, labelColor_);
  int x = inner.x + labelW;
  int width = inner.width - labelW;
  // fieldWidth_ can only narrow the field: a width larger than the space left after the label is
  // cut to that space.
  if (fieldWidth_ > 0) {
    width = std::min(width, fieldWidth_);
  }
  if (width <= 0) {
    return;
  }
  buf.Fill(Rect{x, inner.y, width, 1}, ' ', field);
  if (text_.empty() && !placeholder_.empty()) {
    PrintText(buf, x, inner.y, width, placeholder_, Align::kLeft,
              Style{placeholderColor_, field.bg, kAttrNone}, false);
  }
  // Keep the cursor in view: scroll so that it sits inside the field.
  int cursorCol = 0;
  // With a mask every rune is measured as the mask character, so the scroll matches what is
  // actually drawn.
  auto widthOf = [&](char32_t r) { return mask_ != 0 ? RuneWidth(mask_) : RuneWidth(r); };
  if (static_cast<size_t>(scroll_) > cursor_) {
    scroll_ = static_cast<int>(cursor_);
  }
  // Drops runes from the left one at a time until the cursor column fits. For example, with width
  // 10 and ten one-column runes before the cursor, cursorCol is 10, so scroll_ becomes 1 and
  // cursorCol becomes 9. The second test ends the loop once no runes remain before the cursor.
  while (true) {
    cursorCol = 0;
    for (size_t i = static_cast<size_t>(scroll_); i < cursor_; ++i) {
      cursorCol += widthOf(text_[i]);
    }
    if (cursorCol < width || static_cast<size_t>(scroll_) >= cursor_) {
      break;
    }
    ++scroll_;
  }
  int col = 0;
  for (size_t i = static_cast<size_t>(scroll_); i < text_.size(); ++i) {
    char32_t r = mask_ != 0 ? mask_ : text_[i];
    int w = RuneWidth(r);
    // A rune that would straddle the right edge, such as a two-column rune with one column left,
    // is not drawn.
    if (col + w > width) {
      break;
    }
    buf.SetRune(x + col, inner.y, r, field);
    col += w;
  }
  // The terminal cursor stays hidden; the cursor is a reversed cell.
  if (HasFocus() && cursorCol < width && buf.InClip(x + cursorCol, inner.y)) {
    Cell& c = buf.At(x + cursorCol, inner.y);
    // XOR flips the reverse attribute, so on a field style that is already reversed the cursor
    // cell shows unreversed.
    c.style.attrs = static_cast<uint8_t>(c.style.attrs ^ kAttrReverse);
  }
}

bool InputField::KeyHandler(const KeyEvent& key, const FocusFunc&) {
  // Skips the spaces left of the cursor, then the word before them. For example, "ab cd  " with
  // the cursor at 7 returns 3, so Ctrl+W erases "cd  ".
  auto wordStart = [&]() {
    size_t i = cursor_;
    while (i > 0 && text_[i - 1] == ' ') {
      --i;
    }
    while (i > 0 && text_[i - 1] != ' ') {
      --i;
    }
    return i;
  };
  switch (key.key) {
    case Key::kRune: {
      // Alt-modified runes, control runes and zero-width runes are not consumed, so other handlers
      // can see them.
      if (key.mods & kModAlt || IsControl(key.rune) || RuneWidth(key.rune) == 0) {
        return false;
      }
      std::u32string next = text_;
      next.insert(cursor_, 1, key.rune);
      // A rejected rune still returns true: the key is consumed and the text stays unchanged.
      if (accept_ && !accept_(ToUtf8(next), key.rune)) {
        return true;
      }
      text_ = std::move(next);
      ++cursor_;
      Changed();
      return true;
    }
    case Key::kBackspace:
      if (cursor_ > 0) {
        text_.erase(cursor_ - 1, 1);
        --cursor_;
        Changed();
      }
      return true;
    case Key::kDelete:
    case Key::kCtrlD:
      if (cursor_ < text_.size()) {
        text_.erase(cursor_, 1);
        Changed();
      }
      return true;
    case Key::kLeft:
      // Guards the size_t from wrapping below zero when the cursor is already at the start.
      cursor_ = cursor_ > 0 ? cursor_ - 1 : 0;
      return true;
    case Key::kRight:
      cursor_ = std::min(text_.size(), cursor_ + 1);
      return true;
    case Key::kHome:
    case Key::kCtrlA:
      cursor_ = 0;
      return true;
    case Key::kEnd:
    case Key::kCtrlE:
      cursor_ = text_.size();
      return true;
    case Key::kCtrlU:
      text_.erase(0, cursor_);
      cursor_ = 0;
      Changed();
      return true;
    case Key::kCtrlK:
      // Erases from the cursor to the end, which leaves the cursor at the new end.
      text_.erase(cursor_);
      Changed();
      return true;
    case Key::kCtrlW: {
      size_t start = wordStart();
      text_.erase(start, cursor_ - start);
      cursor_ = start;
      Changed();
      return true;
    }
    case Key::kEnter:
    case Key::kEsc:
    case Key::kTab:
    case Key::kBacktab:
      if (done_) {
        done_(key.key);
      }
      return false;
    default:
      return false;
  }
}

}  // namespace skerrymoor::tui
