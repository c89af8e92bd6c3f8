/*
 * A DropDown keeps tagged option strings, the current index (-1 for none) and a separate
 * highlighted index that moves only while the list is open. Draw paints the label and a one-line
 * field ending in ▼. DrawOverlay paints the open list below the field, or above it when there is
 * no room. The key handler moves the highlight and commits it through SetCurrentOption, which runs
 * the selected callback.
 */
#include "tui/drop_down.h"

#include <algorithm>

#include "tui/draw.h"
#include "tui/tags.h"

namespace skerrymoor::tui {

// A null callback keeps the previous one.
DropDown& DropDown::SetOptions(std::vector<std::string> options, SelectedFunc selected) {
  options_ = std::move(options);
  if (selected) {
    selected_ = std::move(selected);
  }
  current_ = -1;
  highlighted_ = 0;
  open_ = false;
  return *this;
}

DropDown& DropDown::AddOption(std::string text) {
  options_.push_back(std::move(text));
  return *this;
}

// An out-of-range index, -1 included, clears the current option without calling the callback.
DropDown& DropDown::SetCurrentOption(int index) {
  if (index < 0 || index >= GetOptionCount()) {
    current_ = -1;
    return *this;
  }
  current_ = index;
  highlighted_ = index;
  if (selected_) {
    // Called through a copy so the callback may replace selected_ while it runs.
    auto f = selected_;
    f(options_[static_cast<size_t>(index)], index);
  }
  return *this;
}

std::pair<int, std::string> DropDown::GetCurrentOption() const {
  if (current_ < 0 || current_ >= GetOptionCount()) {
    return {-1, ""};
  }
  return {current_, options_[static_cast<size_t>(current_)]};
}

int DropDown::FieldX() const {
  Rect inner = GetInnerRect();
  return inner.x + LabelWidth(inner);
}

int DropDown::FieldWidth() const {
  Rect inner = GetInnerRect();
  int width = inner.x + inner.width - FieldX();
  // Without a fixed width, the field fits the widest option plus two columns (one gap, one ▼).
  // Options "ab" and "hello" give 7, capped by the room left.
  if (fieldWidth_ > 0) {
    return std::min(width, fieldWidth_);
  }
  int longest = 1;
  for (const std::string& o : options_) {
    longest = std::max(longest, TaggedWidth(o));
  }
  return std::min(width, longest + 2);
}

void DropDown::Draw(Buffer& buf) {
  DrawBox(buf);
  Rect inner = GetInnerRect();
  if (inner.width <= 0 || inner.height <= 0) {
    return;
  }
  Style field = FieldStyle(fieldStyle_);
  DrawLabel(buf, inner, labelColor_);
  int x = FieldX();
  int width = FieldWidth();
  if (width <= 0) {
    return;
  }
  Style s = field;
  // Reverse only while closed; when the list is open, the overlay shows the highlight instead.
  if (HasFocus() && !open_) {
    s.attrs = static_cast<uint8_t>(s.attrs | kAttrReverse);
  }
  buf.Fill(Rect{x, inner.y, width, 1}, ' ', s);
  std::string text = current_ >= 0 ? options_[static_cast<size_t>(current_)] : placeholder_;
  PrintText(buf, x, inner.y, std::max(0, width - 2), text, Align::kLeft, s);
  buf.SetRune(x + width - 1, inner.y, U'▼', s);
}

void DropDown::DrawOverlay(Buffer& buf, Rect area) {
  if (!open_ || options_.empty()) {
    return;
  }
  Rect inner = GetInnerRect();
  int x = FieldX();
  int width = FieldWidth();
  int top = inner.y + 1;
  int rows = std::min(GetOptionCount(), area.y + area.height - top);
  if (rows <= 0) {
    // No room below: open upwards.
    rows = std::min(GetOptionCount(), inner.y - area.y);
    top = inner.y - rows;
  }
  // Keeps the highlight on the last visible row: with 10 options, 4 rows and highlight 6, first is
  // 3, showing rows 3 to 6.
  int first = std::clamp(highlighted_ - rows + 1, 0, std::max(0, GetOptionCount() - rows));
  Style field = FieldStyle(fieldStyle_);
  field.attrs = kAttrNone;
  for (int i = 0; i < rows; ++i) {
    int index = first + i;
    Style s = field;
    if (index == highlighted_) {
      s.attrs = kAttrReverse;
    }
    buf.Fill(Rect{x, top + i, width, 1}, ' ', s);
    PrintText(buf, x + 1, top + i, width - 1, options_[static_cast<size_t>(index)], Align::kLeft,
              s);
  }
}

bool DropDown::KeyHandler(const KeyEvent& key, const FocusFunc&) {
  int n = GetOptionCount();
  if (!open_) {
    // While closed, Enter and Space are consumed even with no options; other keys return false so
    // something else may handle them.
    if (key.key == Key::kEnter || key.IsRune(' ')) {
      if (n > 0) {
        open_ = true;
        highlighted_ = current_ >= 0 ? current_ : 0;
      }
      return true;
    }
    return false;
  }
  switch (key.key) {
    case Key::kUp:
      highlighted_ = std::max(0, highlighted_ - 1);
      return true;
    case Key::kDown:
      highlighted_ = std::min(n - 1, highlighted_ + 1);
      return true;
    case Key::kHome:
    case Key::kPgUp:
      highlighted_ = 0;
      return true;
    case Key::kEnd:
    case Key::kPgDn:
      highlighted_ = n - 1;
      return true;
    case Key::kEnter:
      // Closes before committing so the callback sees the list closed.
      open_ = false;
      SetCurrentOption(highlighted_);
      return true;
    case Key::kEsc:
      open_ = false;
      return true;
    case Key::kRune:
      // Jump to the next option that starts with the typed character.
      for (int i = 1; i <= n; ++i) {
        // The search starts after the highlight and wraps, and i == n reaches the highlight
        // itself. With options Apple, Banana, Avocado at 0, typing 'A' moves to 2, then back to 0.
        int index = (highlighted_ + i) % n;
        auto runes = ParseTagged(options_[static_cast<size_t>(index)], Style{});
        if (!runes.empty() && runes[0].rune == key.rune) {
          highlighted_ = index;
          break;
        }
      }
      return true;
    default:
      return true;  // an open list keeps the keys
  }
}

}  // namespace skerrymoor::tui
