/*
 * Implements a scrollable list. items_ holds each item's texts, shortcut and callback; current_ is
 * the selected index and offset_ is the first item shown. Selection changes go through Move, which
 * fires changed_ only when the index actually changes. Activation goes through Run, which calls
 * the item's own callback and then selected_. Draw recomputes offset_ so current_ stays visible
 * and stores the page size in lastHeight_. KeyHandler uses that value for PgUp and PgDn, so paging
 * follows the most recent draw.
 */
#include "tui/list.h"

#include <algorithm>

#include "tui/draw.h"
#include "tui/text.h"

namespace skerrymoor::tui {

List& List::AddItem(std::string mainText, std::string secondaryText, char32_t shortcut,
                    std::function<void()> selected) {
  items_.push_back({std::move(mainText), std::move(secondaryText), shortcut, std::move(selected)});
  // The first item becomes current without a call to Move (current_ is already 0), so changed_ is
  // reported here; later items never change the selection.
  if (items_.size() == 1 && changed_) {
    changed_(0, items_[0].mainText, items_[0].secondaryText, items_[0].shortcut);
  }
  return *this;
}

List& List::Clear() {
  items_.clear();
  // Resets the indices without calling changed_.
  current_ = 0;
  offset_ = 0;
  return *this;
}

std::pair<std::string, std::string> List::GetItemText(int index) const {
  // An out-of-range index gives a pair of empty strings.
  if (index < 0 || index >= GetItemCount()) {
    return {};
  }
  const Item& i = items_[static_cast<size_t>(index)];
  return {i.mainText, i.secondaryText};
}

List& List::SetItemText(int index, std::string mainText, std::string secondaryText) {
  if (index >= 0 && index < GetItemCount()) {
    items_[static_cast<size_t>(index)].mainText = std::move(mainText);
    items_[static_cast<size_t>(index)].secondaryText = std::move(secondaryText);
  }
  return *this;
}

List& List::SetCurrentItem(int index) {
  if (items_.empty()) {
    return *this;
  }
  if (index < 0) {
    // With 5 items, -1 becomes 4 and -7 becomes -2, which is clamped to 0; an index of 5 or more
    // is clamped to 4.
    index = GetItemCount() + index;  // -1: the last item
  }
  Move(std::clamp(index, 0, GetItemCount() - 1));
  return *this;
}

void List::Move(int to) {
  // Selecting the same index again fires no callback.
  if (to == current_) {
    return;
  }
  current_ = to;
  if (changed_) {
    const Item& i = items_[static_cast<size_t>(current_)];
    changed_(current_, i.mainText, i.secondaryText, i.shortcut);
  }
}

void List::Run(int index) {
  // Copy: the item's function may change the list.
  Item item = items_[static_cast<size_t>(index)];
  if (item.selected) {
    item.selected();
  }
  if (selected_) {
    // Both callbacks work on the copy, so selected_ reports the texts as they were when the item
    // ran.
    selected_(index, item.mainText, item.secondaryText, item.shortcut);
  }
}

void List::Draw(Buffer& buf) {
  DrawBox(buf);
  Rect inner = GetInnerRect();
  if (inner.width <= 0 || inner.height <= 0) {
    return;
  }
  bool anyShortcut =
      std::any_of(items_.begin(), items_.end(), [](const Item& i) { return i.shortcut != 0; });
  // When any item has a shortcut, every item is indented 4 columns so the texts line up after the
  // "(x)" printed in columns 1..3.
  int indent = anyShortcut ? 4 : 0;
  int itemHeight = showSecondary_ ? 2 : 1;
  // With secondary text, an inner height of 5 gives 2 items per page; the value is at least 1 even
  // when the height is 1.
  int perPage = std::max(1, inner.height / itemHeight);
  lastHeight_ = perPage;
  // Scrolls only as far as needed to keep current_ visible; for example, with 3 items per page,
  // offset 0 and current 4, the offset becomes 2.
  if (current_ < offset_) {
    offset_ = current_;
  } else if (current_ >= offset_ + perPage) {
    offset_ = current_ - perPage + 1;
  }
  // Prevents blank rows below the last item; with 5 items and 3 per page, the offset is at most 2.
  offset_ = std::clamp(offset_, 0, std::max(0, GetItemCount() - perPage));
  bool showSelection = !focusOnly_ || HasFocus();
  int y = inner.y;
  for (int index = offset_; index < GetItemCount() && y < inner.y + inner.height; ++index) {
    const Item& item = items_[static_cast<size_t>(index)];
    if (item.shortcut != 0) {
      std::string sc = "(";
      AppendUtf8(sc, item.shortcut);
      sc += ")";
      PrintText(buf, inner.x + 1, y, 3, sc, Align::kLeft,
                Style{shortcutColor_, background_, shortcutAttrs_}, false);
    }
    Style mainStyle{mainColor_, background_, kAttrNone};
    bool selected = showSelection && index == current_;
    int textWidth = inner.width - indent;
    if (selected) {
      Style sel = selectedStyle_;
      std::vector<StyledRune> runes = ParseTagged(item.mainText, mainStyle);
      for (StyledRune& r : runes) {
        r.style.fg = sel.fg;
        r.style.bg = sel.bg;
        // The selected style replaces the tagged text's colors but adds its attributes on top of
        // the tagged ones.
        r.style.attrs = static_cast<uint8_t>(r.style.attrs | sel.attrs);
      }
      // Without full-line mode the highlight covers only the text's width, and never more than
      // textWidth.
      int fillWidth = fullLine_ ? textWidth : RunesWidth(runes);
      for (int cx = 0; cx < std::min(fillWidth, textWidth); ++cx) {
        buf.SetRune(inner.x + indent + cx, y, ' ', sel);
      }
      PrintRunes(buf, inner.x + indent, y, textWidth, runes, Align::kLeft);
    } else {
      PrintText(buf, inner.x + indent, y, textWidth, item.mainText, Align::kLeft, mainStyle);
    }
    ++y;
    if (showSecondary_ && y < inner.y + inner.height) {
      PrintText(buf, inner.x + indent, y, textWidth, item.secondaryText, Align::kLeft,
                Style{secondaryColor_, background_, kAttrNone});
      ++y;
    }
  }
}

bool List::KeyHandler(const KeyEvent& key, const FocusFunc&) {
  int count = GetItemCount();
  // Esc is checked before the empty-list test, so done_ also works on an empty list. Without done_
  // the key is not consumed, so the parent sees it.
  if (key.key == Key::kEsc) {
    if (done_) {
      done_();
      return true;
    }
    return false;
  }
  if (count == 0) {
    return false;
  }
  auto step = [&](int delta) {
    int to = current_ + delta;
    if (wrapAround_) {
      // Non-negative modulo: with 5 items, current 0 and delta -1, ((-1 % 5) + 5) % 5 is 4.
      to = ((to % count) + count) % count;
    } else {
      to = std::clamp(to, 0, count - 1);
    }
    Move(to);
  };
  // Shortcuts take precedence over navigation keys; the first matching item is selected and then
  // run.
  if (key.key == Key::kRune) {
    for (int i = 0; i < count; ++i) {
      if (items_[static_cast<size_t>(i)].shortcut == key.rune) {
        Move(i);
        Run(i);
        return true;
      }
    }
  }
  switch (NavigationKey(key, false)) {
    case Key::kUp:
    case Key::kBacktab:
      step(-1);
      return true;
    case Key::kDown:
    case Key::kTab:
      step(1);
      return true;
    case Key::kHome:
      Move(0);
      return true;
    case Key::kEnd:
      Move(count - 1);
      return true;
    // Pages by the per-page count stored by the last Draw, clamped at the ends and never wrapping.
    case Key::kPgUp:
      Move(std::max(0, current_ - lastHeight_));
      return true;
    case Key::kPgDn:
      Move(std::min(count - 1, current_ + lastHeight_));
      return true;
    case Key::kEnter:
      Run(current_);
      return true;
    default:
      return false;
  }
}

}  // namespace skerrymoor::tui
