/*
 * Produces ANSI terminal output. AppendSgr writes one SGR sequence that resets the style and then
 * sets attributes and colours. Renderer::Render compares the new buffer cell by cell with the
 * stored previous frame. It emits a cursor move only when the next write is not where the cursor
 * already stands, and a style sequence only when the style differs. The whole screen is redrawn on
 * first use, after Invalidate, or when the size changes.
 */
#include "tui/renderer.h"

#include <fmt/format.h>

#include "tui/text.h"

namespace skerrymoor::tui {
namespace {

void AppendColor(std::string& out, const Color& c, bool background) {
  switch (c.GetKind()) {
    case Color::Kind::kDefault:
      return;
    case Color::Kind::kStandard: {
      int i = static_cast<int>(c.Value());
      // Indices 0–7 map to 30–37 (40–47 as background) and 8–15 to the bright 90–97 (100–107);
      // index 9 as a foreground gives 91.
      int code = i < 8 ? (background ? 40 : 30) + i : (background ? 100 : 90) + (i - 8);
      fmt::format_to(std::back_inserter(out), ";{}", code);
      return;
    }
    case Color::Kind::kRgb:
      // 24-bit colour is written as 38;2;r;g;b (48 for background), with red taken from bits
      // 16–23: 0x102030 gives 16;32;48.
      fmt::format_to(std::back_inserter(out), ";{};2;{};{};{}", background ? 48 : 38,
                     (c.Value() >> 16) & 255, (c.Value() >> 8) & 255, c.Value() & 255);
      return;
  }
}

}  // namespace

void AppendSgr(std::string& out, const Style& style) {
  // Starting with 0 resets the terminal, so attributes from the previous cell never carry over
  // into this one.
  out += "\x1b[0";
  if (style.attrs & kAttrBold) {
    out += ";1";
  }
  if (style.attrs & kAttrDim) {
    out += ";2";
  }
  if (style.attrs & kAttrItalic) {
    out += ";3";
  }
  if (style.attrs & kAttrUnderline) {
    out += ";4";
  }
  if (style.attrs & kAttrBlink) {
    out += ";5";
  }
  if (style.attrs & kAttrReverse) {
    out += ";7";
  }
  if (style.attrs & kAttrStrike) {
    out += ";9";
  }
  AppendColor(out, style.fg, false);
  AppendColor(out, style.bg, true);
  out += 'm';
}

void Renderer::Render(const Buffer& next, std::string& out) {
  const int w = next.Width();
  const int h = next.Height();
  bool full = !valid_ || front_.Width() != w || front_.Height() != h;
  if (full) {
    // Resets the style and clears the screen before every cell is repainted.
    out += "\x1b[0m\x1b[2J";
  }
  // Where the terminal cursor is and which style is active; -1 / unknown
  // until the first write, so the first change always positions and styles.
  int curX = -1;
  int curY = -1;
  bool styleKnown = false;
  Style cur;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Cell& c = next.At(x, y);
      if (c.rune == 0) {
        continue;  // the right half of a wide rune, written with its left half
      }
      int cw = RuneWidth(c.rune);
      if (!full) {
        bool same = front_.At(x, y) == c;
        // The right half of a wide rune has rune 0 and is skipped above, so a change in that half
        // alone would be missed if it were not compared here.
        if (same && cw == 2 && x + 1 < w) {
          same = front_.At(x + 1, y) == next.At(x + 1, y);
        }
        if (same) {
          continue;
        }
      }
      if (curX != x || curY != y) {
        fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", y + 1, x + 1);
      }
      if (!styleKnown || !(cur == c.style)) {
        AppendSgr(out, c.style);
        cur = c.style;
        styleKnown = true;
      }
      // Control runes are written as a space so that they cannot act on the terminal.
      AppendUtf8(out, IsControl(c.rune) ? U' ' : c.rune);
      // The terminal cursor advances by the rune's width, so a following adjacent cell needs no
      // cursor move.
      curX = x + (cw == 2 ? 2 : 1);
      curY = y;
    }
  }
  if (styleKnown) {
    // Leaves the terminal in the default style after the frame.
    out += "\x1b[0m";
  }
  front_ = next;
  valid_ = true;
}

}  // namespace skerrymoor::tui
