/*
 * Keeps the screen as a row-major vector of cells plus a clip rectangle. Fill and Print write
 * through SetRune, which keeps the wide-rune pairs consistent. Dump and DumpStyled turn the grid
 * into text for tests.
 */
#include "tui/buffer.h"

#include <fmt/format.h>

#include <algorithm>

#include "tui/text.h"

namespace skerrymoor::tui {

void Buffer::Resize(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  // Old contents are discarded, and the clip is reset to the whole new size.
  cells_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), Cell{});
  clip_ = Rect{0, 0, width_, height_};
}

void Buffer::Clear(Style style) {
  std::fill(cells_.begin(), cells_.end(), Cell{' ', style});
  // Clearing also resets any narrowed clip, so a container must set its clip again after a Clear.
  clip_ = Rect{0, 0, width_, height_};
}

bool Buffer::InClip(int x, int y) const {
  return x >= 0 && y >= 0 && x < width_ && y < height_ && clip_.Contains(x, y);
}

int Buffer::SetRune(int x, int y, char32_t rune, Style style) {
  if (IsControl(rune)) {
    return 0;
  }
  int w = RuneWidth(rune);
  if (w == 0) {
    // Combining marks are not kept: a cell holds one rune.
    return 0;
  }
  if (!InClip(x, y)) {
    // The full width is returned even when nothing is stored, so Print keeps advancing across
    // clipped columns.
    return w;
  }
  // Blank the halves of wide runes we are about to split.
  Cell& cell = At(x, y);
  // The target is the right half of a wide rune, so its left half at x-1 would be left alone and
  // is blanked.
  if (cell.rune == 0 && x > 0) {
    At(x - 1, y).rune = ' ';
  }
  // When the right half would fall outside the clip (x=9 with a clip 10 wide), one blank is drawn
  // instead.
  if (w == 2 && !InClip(x + 1, y)) {
    cell = Cell{' ', style};
    return 1;
  }
  int last = x + w - 1;
  // A continuation just past the columns being written belonged to a wide rune whose left half is
  // now being overwritten. For example, writing 'a' at 3 over a wide rune at 3-4 blanks cell 4.
  if (last + 1 < width_ && At(last + 1, y).rune == 0) {
    At(last + 1, y).rune = ' ';
  }
  cell = Cell{rune, style};
  if (w == 2) {
    At(x + 1, y) = Cell{0, style};
  }
  return w;
}

void Buffer::SetStyle(int x, int y, Style style) {
  if (InClip(x, y)) {
    At(x, y).style = style;
  }
}

void Buffer::FillBackground(Rect r, Color bg) {
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      if (InClip(x, y)) {
        At(x, y).style.bg = bg;
      }
    }
  }
}

void Buffer::Fill(Rect r, char32_t rune, Style style) {
  // The rect is first cut to the clip and the buffer, so the loop visits only writable cells.
  int x0 = std::max({r.x, clip_.x, 0});
  int y0 = std::max({r.y, clip_.y, 0});
  int x1 = std::min({r.x + r.width, clip_.x + clip_.width, width_});
  int y1 = std::min({r.y + r.height, clip_.y + clip_.height, height_});
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      SetRune(x, y, rune, style);
    }
  }
}

int Buffer::Print(int x, int y, int maxWidth, std::string_view text, Style style) {
  int used = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t r = DecodeRune(text, pos);
    if (IsControl(r)) {
      // Skipped control characters take no columns.
      continue;
    }
    int w = RuneWidth(r);
    // Printing stops before a rune that would pass maxWidth. With maxWidth 3, "ab" plus a wide
    // rune returns 2.
    if (used + w > maxWidth) {
      break;
    }
    SetRune(x + used, y, r, style);
    used += w;
  }
  return used;
}

std::string Buffer::Dump() const {
  std::string out;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      char32_t r = At(x, y).rune;
      // Continuation cells are skipped, so each wide rune appears once.
      if (r != 0) {
        AppendUtf8(out, r);
      }
    }
    out.push_back('\n');
  }
  return out;
}

std::string StyleTag(const Style& style) {
  std::string attrs;
  constexpr std::pair<uint8_t, char> kLetters[] = {
      {kAttrBold, 'b'},   {kAttrDim, 'd'},   {kAttrUnderline, 'u'}, {kAttrReverse, 'r'},
      {kAttrItalic, 'i'}, {kAttrBlink, 'l'}, {kAttrStrike, 's'}};
  for (auto [bit, letter] : kLetters) {
    if (style.attrs & bit) {
      attrs.push_back(letter);
    }
  }
  if (attrs.empty()) {
    // No attributes gives "-". Bold with underline gives "bu", in the fixed order of the table.
    attrs.push_back('-');
  }
  return fmt::format("[{}:{}:{}]", style.fg.Name(), style.bg.Name(), attrs);
}

std::string Buffer::DumpStyled() const {
  std::string out;
  for (int y = 0; y < height_; ++y) {
    // This is reset on every row, so each row starts with a tag. Continuation cells neither print
    // nor break a run.
    const Style* last = nullptr;
    for (int x = 0; x < width_; ++x) {
      const Cell& c = At(x, y);
      if (c.rune == 0) {
        continue;
      }
      if (last == nullptr || !(*last == c.style)) {
        out += StyleTag(c.style);
        last = &c.style;
      }
      AppendUtf8(out, c.rune);
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace skerrymoor::tui
