/*
 * Lays styled runes out in terminal columns and draws box frames into a Buffer. Printing measures
 * runes with RuneWidth, shifts the start for alignment and stops before a rune that would
 * overflow. Wrapping splits at newlines, then cuts each line by columns, backing up to the last
 * space when word wrap is on. The joined frame turns each existing box character into direction
 * bits, ORs in its own and writes the matching character, so neighbouring frames merge.
 */
#include "tui/draw.h"

#include "tui/text.h"

namespace skerrymoor::tui {

int RunesWidth(const std::vector<StyledRune>& runes) {
  int w = 0;
  for (const StyledRune& r : runes) {
    w += RuneWidth(r.rune);
  }
  return w;
}

// Alignment applies only when the text is narrower than the field. With width 10 and text of 4
// columns, centre starts at x + 3 and right at x + 6; wider text starts at x and is cut.
int PrintRunes(Buffer& buf, int x, int y, int width, const std::vector<StyledRune>& runes,
               Align align) {
  if (width <= 0) {
    return 0;
  }
  int total = RunesWidth(runes);
  int start = x;
  if (total < width) {
    if (align == Align::kCenter) {
      start = x + (width - total) / 2;
    } else if (align == Align::kRight) {
      start = x + width - total;
    }
  }
  int used = 0;
  int limit = width - (start - x);
  for (const StyledRune& r : runes) {
    int w = RuneWidth(r.rune);
    if (w == 0) {
      continue;
    }
    // Stops at the first rune that does not fit, so a wide rune at the edge leaves the last column
    // untouched.
    if (used + w > limit) {
      break;
    }
    buf.SetRune(start + used, y, r.rune, r.style);
    used += w;
  }
  return used;
}

int PrintText(Buffer& buf, int x, int y, int width, std::string_view text, Align align, Style base,
              bool tags) {
  return PrintRunes(buf, x, y, width, ParseTagged(text, base, tags), align);
}

// Example with width 5 and word wrap on "ab cdefg": the scan fills "ab cd" and the back-search
// finds the space, so the pieces are "ab" and "cdefg".
std::vector<std::vector<StyledRune>> WrapLine(const std::vector<StyledRune>& line, int width,
                                              bool wordWrap) {
  std::vector<std::vector<StyledRune>> out;
  if (line.empty() || width <= 0) {
    out.push_back(line);
    return out;
  }
  size_t start = 0;
  while (start < line.size()) {
    int cols = 0;
    size_t end = start;
    while (end < line.size()) {
      int w = RuneWidth(line[end].rune);
      if (cols + w > width) {
        break;
      }
      cols += w;
      ++end;
    }
    // A rune wider than the width still makes a piece of its own, so the loop always advances.
    if (end == start) {
      end = start + 1;  // a rune wider than the width: show what fits
    }
    size_t next = end;
    if (wordWrap && end < line.size()) {
      if (line[end].rune == ' ') {
        next = end + 1;  // the space at the break is not carried over
      } else {
        size_t space = end;
        while (space > start && line[space - 1].rune != ' ') {
          --space;
        }
        // With no space in the piece (a word longer than the width), the hard break at the column
        // limit stays.
        if (space > start) {
          end = space - 1;  // drop the space itself
          next = space;
        }
      }
    }
    out.emplace_back(line.begin() + static_cast<std::ptrdiff_t>(start),
                     line.begin() + static_cast<std::ptrdiff_t>(end));
    start = next;
  }
  return out;
}

// Newline runes end a line and are dropped, so a trailing newline gives a final empty line.
std::vector<std::vector<StyledRune>> WrapText(const std::vector<StyledRune>& runes, int width,
                                              bool wordWrap) {
  std::vector<std::vector<StyledRune>> lines;
  std::vector<StyledRune> line;
  auto endLine = [&] {
    for (auto& piece : WrapLine(line, width, wordWrap)) {
      lines.push_back(std::move(piece));
    }
    line.clear();
  };
  for (const StyledRune& r : runes) {
    if (r.rune == '\n') {
      endLine();
    } else {
      line.push_back(r);
    }
  }
  endLine();
  return lines;
}

void DrawFrame(Buffer& buf, Rect r, const BorderChars& c, Style style) {
  if (r.width < 2 || r.height < 2) {
    return;
  }
  int right = r.x + r.width - 1;
  int bottom = r.y + r.height - 1;
  for (int x = r.x + 1; x < right; ++x) {
    buf.SetRune(x, r.y, c.horizontal, style);
    buf.SetRune(x, bottom, c.horizontal, style);
  }
  for (int y = r.y + 1; y < bottom; ++y) {
    buf.SetRune(r.x, y, c.vertical, style);
    buf.SetRune(right, y, c.vertical, style);
  }
  buf.SetRune(r.x, r.y, c.topLeft, style);
  buf.SetRune(right, r.y, c.topRight, style);
  buf.SetRune(r.x, bottom, c.bottomLeft, style);
  buf.SetRune(right, bottom, c.bottomRight, style);
}

namespace {

enum : uint8_t { kUp = 1, kDown = 2, kLeft = 4, kRight = 8 };

// Single-line box characters by the directions their lines go.
constexpr char32_t kLineChars[16] = {U' ', U'│', U'│', U'│', U'─', U'┘', U'┐', U'┤',
                                     U'─', U'└', U'┌', U'├', U'─', U'┴', U'┬', U'┼'};

// Returns 0 for anything that is not a single-line box character, so joining over text or a blank
// writes only the new directions.
uint8_t LineDirections(char32_t c) {
  for (uint8_t d = 1; d < 16; ++d) {
    if (kLineChars[d] == c && c != U' ') {
      // The first match is the canonical one; ─ and │ appear several times.
      if (c == U'│') {
        return kUp | kDown;
      }
      if (c == U'─') {
        return kLeft | kRight;
      }
      return d;
    }
  }
  return 0;
}

void JoinAt(Buffer& buf, int x, int y, uint8_t dirs, Style style) {
  if (!buf.InClip(x, y)) {
    return;
  }
  // Example: a vertical edge (kUp | kDown) over an existing ─ (kLeft | kRight) gives index 15,
  // which is ┼.
  dirs |= LineDirections(buf.At(x, y).rune);
  buf.SetRune(x, y, kLineChars[dirs], style);
}

}  // namespace

// A top-left corner (kDown | kRight) landing on a neighbour's ┐ (kDown | kLeft) becomes ┬.
void DrawJoinedFrame(Buffer& buf, Rect r, Style style) {
  if (r.width < 2 || r.height < 2) {
    return;
  }
  int right = r.x + r.width - 1;
  int bottom = r.y + r.height - 1;
  for (int x = r.x + 1; x < right; ++x) {
    JoinAt(buf, x, r.y, kLeft | kRight, style);
    JoinAt(buf, x, bottom, kLeft | kRight, style);
  }
  for (int y = r.y + 1; y < bottom; ++y) {
    JoinAt(buf, r.x, y, kUp | kDown, style);
    JoinAt(buf, right, y, kUp | kDown, style);
  }
  JoinAt(buf, r.x, r.y, kDown | kRight, style);
  JoinAt(buf, right, r.y, kDown | kLeft, style);
  JoinAt(buf, r.x, bottom, kUp | kRight, style);
  JoinAt(buf, right, bottom, kUp | kLeft, style);
}

}  // namespace skerrymoor::tui
