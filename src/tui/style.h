// The look of one cell: colours and attributes.
#pragma once

#include <cstdint>

#include "tui/color.h"

namespace skerrymoor::tui {

// Bit flags that are combined with |; AppendSgr turns each set bit into its SGR code.
enum Attr : uint8_t {
  kAttrNone = 0,
  kAttrBold = 1 << 0,
  kAttrDim = 1 << 1,
  kAttrUnderline = 1 << 2,
  kAttrReverse = 1 << 3,
  kAttrItalic = 1 << 4,
  kAttrBlink = 1 << 5,
  kAttrStrike = 1 << 6,
};

// A value type; any thread.
struct Style {
  Color fg;
  Color bg;
  uint8_t attrs = kAttrNone;

  // Each builder returns a changed copy and leaves *this unchanged, so styles can be derived in a
  // chain.
  constexpr Style Foreground(Color c) const {
    Style s = *this;
    s.fg = c;
    return s;
  }
  constexpr Style Background(Color c) const {
    Style s = *this;
    s.bg = c;
    return s;
  }
  constexpr Style Attributes(uint8_t a) const {
    Style s = *this;
    s.attrs = a;
    return s;
  }
  constexpr Style Bold(bool on = true) const {
    Style s = *this;
    // Sets or clears only the bold bit and keeps the other attribute bits.
    s.attrs = on ? (s.attrs | kAttrBold) : (s.attrs & ~kAttrBold);
    return s;
  }
  constexpr bool operator==(const Style&) const = default;
};

}  // namespace skerrymoor::tui
