// The in-memory screen that widgets draw into: a grid of cells.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/style.h"

namespace skerrymoor::tui {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool Contains(int px, int py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
  bool operator==(const Rect&) const = default;
};

// One cell. A wide character occupies its cell and the next one; the next one
// holds rune 0 (a continuation) so it is never drawn on its own.
struct Cell {
  char32_t rune = ' ';
  Style style;
  bool operator==(const Cell&) const = default;
};

enum class Align { kLeft, kCenter, kRight };

// Not thread-safe: owned by the UI loop.
class Buffer {
 public:
  Buffer() = default;
  Buffer(int width, int height) { Resize(width, height); }

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Resizes and clears to blanks in the default style.
  void Resize(int width, int height);
  void Clear(Style style = {});

  const Cell& At(int x, int y) const { return cells_[Index(x, y)]; }
  Cell& At(int x, int y) { return cells_[Index(x, y)]; }

  // Drawing is clipped to the buffer and to the clip rectangle (the whole
  // buffer by default); containers narrow it so a child never paints outside.
  void SetClip(Rect clip) { clip_ = clip; }
  Rect Clip() const { return clip_; }
  bool InClip(int x, int y) const;

  // Puts one rune with its style. Control characters are never stored (they
  // are dropped, returning 0); a wide rune that does not fit in the clip is
  // drawn as a blank. Overwriting half of a wide rune blanks the other half.
  // Returns the columns used.
  int SetRune(int x, int y, char32_t rune, Style style);
  // Changes only the style of a cell (keeps its rune).
  void SetStyle(int x, int y, Style style);
  // Changes the background of every cell in the rectangle (keeps runes).
  void FillBackground(Rect r, Color bg);
  void Fill(Rect r, char32_t rune, Style style);

  // Prints plain (untagged) text in one line from x, at most `maxWidth`
  // columns. Returns the columns used. Control characters are dropped.
  int Print(int x, int y, int maxWidth, std::string_view text, Style style);

  // The screen as text: one line per row, trailing blanks kept, wide runes once.
  std::string Dump() const;
  // Like Dump, with a "[fg:bg:attrs]" tag written wherever the style changes
  // from the previous cell (and at each row start), for colour assertions.
  std::string DumpStyled() const;

 private:
  size_t Index(int x, int y) const {
    return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
  }

  int width_ = 0;
  int height_ = 0;
  Rect clip_;
  std::vector<Cell> cells_;
};

// The tag form of a style used by DumpStyled: "[fg:bg:attrs]" with colour
// names from Color::Name and attribute letters b d u r i l s ("-" for none).
std::string StyleTag(const Style& style);

}  // namespace skerrymoor::tui
