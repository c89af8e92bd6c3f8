// Colour tags inside texts: "[fg:bg:attrs]" changes the style of what follows.
//
// Each part may be empty (keep it), "-" (back to the widget's base style) or a
// value: a colour name or "#rrggbb" for fg and bg, attribute letters for attrs
// (b bold, d dim, u underline, r reverse, i italic, l blink, s strike; lower
// case adds to the base attributes, upper case removes). A fourth part (a link
// target, "[:::http://x]") is accepted and ignored. So "[yellow::b]" is bold
// yellow, "[-::-]" the base style again, "[::b]" bold in the current colours.
// A bracketed text that is not a valid tag ("[Press Enter]") is shown as it is.
// "[x[]" shows "[x]" literally: Escape writes untrusted text that way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/style.h"

namespace skerrymoor::tui {

struct StyledRune {
  char32_t rune;
  Style style;
};

// Decodes `text` into styled runes starting from `base`. With `tags` false the
// brackets are plain text. The result never holds a control character: C0,
// DEL and C1 are dropped, a tab becomes a space, invalid UTF-8 becomes U+FFFD;
// only '\n' is kept when `keepNewlines` (text views break lines there).
std::vector<StyledRune> ParseTagged(std::string_view text, Style base, bool tags = true,
                                    bool keepNewlines = false);

// Like ParseTagged, continuing from style `start` (the state after an earlier
// part of the same text) and reporting the state after this part in `end`:
// text views append without parsing everything again.
std::vector<StyledRune> ParseTaggedFrom(std::string_view text, Style base, Style start, Style* end,
                                        bool tags, bool keepNewlines);

// Makes untrusted text show literally inside a tagged text: every "[...]"
// becomes "[...[]". ParseTagged(Escape(s)) shows Sanitize(s).
std::string Escape(std::string_view text);

// The text without its tags (as it would be shown, uncleaned).
std::string StripTags(std::string_view text);

// Columns the tagged text takes when shown.
int TaggedWidth(std::string_view text);

}  // namespace skerrymoor::tui
