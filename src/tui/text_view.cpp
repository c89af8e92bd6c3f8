/*
 * Keeps the text in three forms: the raw string text_, lines_ of styled runes split at newlines,
 * and wrapped_, which holds those lines broken at a width. Setters that change parsing call
 * Reparse, while Write parses only what it appends. Both mark the wrap stale, and Rewrap rebuilds
 * wrapped_ lazily from Draw or GetWrappedLineCount. Draw clamps lineOffset_, which the keys and
 * scroll setters move, to the wrapped line count.
 */
#include "tui/text_view.h"

#include <algorithm>

#include "tui/draw.h"
#include "tui/text.h"

namespace skerrymoor::tui {

// The offsets are kept while following the end, because Draw then moves lineOffset_ to the last
// page anyway.
TextView& TextView::SetText(std::string text) {
  text_ = std::move(text);
  Reparse();
  if (!trackEnd_) {
    lineOffset_ = 0;
    columnOffset_ = 0;
  }
  if (changed_) {
    changed_();
  }
  return *this;
}

// Only the new text is parsed, starting from endStyle_, so a style left open by earlier text
// carries into it. The first rune continues the last line unless it is a newline.
TextView& TextView::Write(std::string_view text) {
  text_.append(text);
  AppendParsed(text);
  TrimLines();
  if (changed_) {
    changed_();
  }
  return *this;
}

std::string TextView::GetText(bool stripTags) const {
  return stripTags && dynamicColors_ ? StripTags(text_) : text_;
}

TextView& TextView::SetDynamicColors(bool on) {
  if (on != dynamicColors_) {
    dynamicColors_ = on;
    Reparse();
  }
  return *this;
}

TextView& TextView::SetTextColor(Color c) {
  if (!(c == textColor_)) {
    textColor_ = c;
    Reparse();
  }
  return *this;
}

TextView& TextView::SetMaxLines(int n) {
  maxLines_ = std::max(0, n);
  TrimLines();
  return *this;
}

// Styles are stored in each rune, so a new colour or tag mode needs a full parse from one empty
// line.
void TextView::Reparse() {
  lines_.assign(1, {});
  endStyle_ = Style{textColor_, Color::Default(), kAttrNone};
  AppendParsed(text_);
  TrimLines();
}

void TextView::AppendParsed(std::string_view text) {
  // The default background stands for the box's, filled in when drawing, so
  // a later SetBackgroundColor applies without parsing again.
  Style base{textColor_, Color::Default(), kAttrNone};
  std::vector<StyledRune> runes =
      ParseTaggedFrom(text, base, endStyle_, &endStyle_, dynamicColors_, true);
  for (const StyledRune& r : runes) {
    if (r.rune == '\n') {
      lines_.emplace_back();
    } else {
      lines_.back().push_back(r);
    }
  }
  wrapDirty_ = true;
}

// Drops the oldest logical lines and the same number of newline-ended prefixes from text_. With
// maxLines_ 2 and three lines, drop is 1, and text_ loses everything up to and including its first
// newline. If text_ holds fewer newlines than drop, all of it goes.
void TextView::TrimLines() {
  if (maxLines_ <= 0 || static_cast<int>(lines_.size()) <= maxLines_) {
    return;
  }
  size_t drop = lines_.size() - static_cast<size_t>(maxLines_);
  lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(drop));
  // Drop the same lines from the text so memory stays bounded.
  size_t pos = 0;
  for (size_t i = 0; i < drop && pos != std::string::npos; ++i) {
    pos = text_.find('\n', pos);
    if (pos != std::string::npos) {
      ++pos;
    }
  }
  text_.erase(0, pos == std::string::npos ? text_.size() : pos);
  lineOffset_ = std::max(0, lineOffset_ - static_cast<int>(drop));
  wrapDirty_ = true;
}

void TextView::Rewrap(int width) {
  if (!wrapDirty_ && width == wrapWidth_) {
    return;
  }
  wrapDirty_ = false;
  wrapWidth_ = width;
  wrapped_.clear();
  for (const auto& line : lines_) {
    if (!wrap_ || width <= 0) {
      wrapped_.push_back(line);
      continue;
    }
    for (auto& piece : WrapLine(line, width, wordWrap_)) {
      wrapped_.push_back(std::move(piece));
    }
  }
}

// A negative wrapWidth_ means nothing was wrapped yet, so the current inner width is used.
int TextView::GetWrappedLineCount() {
  Rewrap(wrapWidth_ < 0 ? GetInnerRect().width : wrapWidth_);
  return static_cast<int>(wrapped_.size());
}

void TextView::Draw(Buffer& buf) {
  DrawBox(buf);
  Rect inner = GetInnerRect();
  if (inner.width <= 0 || inner.height <= 0) {
    return;
  }
  Rewrap(inner.width);
  lastHeight_ = inner.height;
  int total = static_cast<int>(wrapped_.size());
  int maxOffset = std::max(0, total - inner.height);
  if (trackEnd_) {
    lineOffset_ = maxOffset;
  }
  lineOffset_ = std::clamp(lineOffset_, 0, maxOffset);
  for (int row = 0; row < inner.height; ++row) {
    int index = lineOffset_ + row;
    if (index >= total) {
      break;
    }
    const auto& line = wrapped_[static_cast<size_t>(index)];
    std::vector<StyledRune> shown;
    shown.reserve(line.size());
    int skipped = 0;
    for (StyledRune r : line) {
      // Horizontal scrolling applies only without wrapping. Skipping counts columns, so a wide
      // rune can skip one column more than columnOffset_.
      if (!wrap_ && skipped < columnOffset_) {
        skipped += RuneWidth(r.rune);
        continue;
      }
      // r is a copy, so the default background is replaced for drawing only and wrapped_ keeps it
      // default.
      if (r.style.bg.IsDefault()) {
        r.style.bg = background_;
      }
      shown.push_back(r);
    }
    PrintRunes(buf, inner.x, inner.y + row, inner.width, shown, align_);
  }
}

bool TextView::KeyHandler(const KeyEvent& key, const FocusFunc&) {
  switch (key.key) {
    case Key::kEsc:
    case Key::kEnter:
    case Key::kTab:
    case Key::kBacktab:
      // These keys reach done_ even when the view is not scrollable. Without done_ they return
      // false, so another handler can take them.
      if (done_) {
        done_(key.key);
        return true;
      }
      return false;
    default:
      break;
  }
  if (!scrollable_) {
    return false;
  }
  int page = std::max(1, lastHeight_);
  // Scrolling by hand stops following the end. Only the lower bound is kept here; Draw clamps the
  // upper one.
  auto scrollBy = [&](int n) {
    if (trackEnd_) {
      trackEnd_ = false;
    }
    lineOffset_ = std::max(0, lineOffset_ + n);
  };
  switch (NavigationKey(key, false)) {
    case Key::kUp:
      scrollBy(-1);
      return true;
    case Key::kDown:
      scrollBy(1);
      return true;
    case Key::kPgUp:
    case Key::kCtrlB:
      scrollBy(-page);
      return true;
    case Key::kPgDn:
    case Key::kCtrlF:
      scrollBy(page);
      return true;
    case Key::kHome:
      ScrollToBeginning();
      return true;
    case Key::kEnd:
      ScrollToEnd();
      return true;
    case Key::kLeft:
      columnOffset_ = std::max(0, columnOffset_ - 1);
      return true;
    case Key::kRight:
      if (!wrap_) {
        ++columnOffset_;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace skerrymoor::tui
