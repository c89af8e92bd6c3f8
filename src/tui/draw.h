// Small drawing helpers shared by the widgets.
#pragma once

#include <string_view>
#include <vector>

#include "tui/buffer.h"
#include "tui/tags.h"

namespace skerrymoor::tui {

// Prints styled runes in one line within [x, x+width), aligned; runes past the
// width are cut. Returns the columns drawn.
int PrintRunes(Buffer& buf, int x, int y, int width, const std::vector<StyledRune>& runes,
               Align align);

// Parses `text` (tags when `tags`) from `base` and prints it like PrintRunes.
int PrintText(Buffer& buf, int x, int y, int width, std::string_view text, Align align, Style base,
              bool tags = true);

// Columns of the styled runes.
int RunesWidth(const std::vector<StyledRune>& runes);

// Splits one line of runes into pieces of at most `width` columns; with
// `wordWrap` a piece ends after the last space that fits (a space at the
// break is dropped). An empty line gives one empty piece.
std::vector<std::vector<StyledRune>> WrapLine(const std::vector<StyledRune>& line, int width,
                                              bool wordWrap);

// Splits the runes into lines at "\n" and wraps each one with WrapLine.
std::vector<std::vector<StyledRune>> WrapText(const std::vector<StyledRune>& runes, int width,
                                              bool wordWrap);

// Box-drawing characters.
struct BorderChars {
  char32_t horizontal, vertical, topLeft, topRight, bottomLeft, bottomRight;
};
inline constexpr BorderChars kSingleBorder{U'─', U'│', U'┌', U'┐', U'└', U'┘'};
inline constexpr BorderChars kDoubleBorder{U'═', U'║', U'╔', U'╗', U'╚', U'╝'};

void DrawFrame(Buffer& buf, Rect r, const BorderChars& chars, Style style);

// Draws a single-line frame that joins lines already in the buffer (a corner
// meeting a line becomes a tee or a cross), for grids of framed cells.
void DrawJoinedFrame(Buffer& buf, Rect r, Style style);

}  // namespace skerrymoor::tui
