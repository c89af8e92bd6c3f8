// UTF-8 decoding, column widths and the cleaning of untrusted text. Our own
// width table, so the result never depends on the locale.
#pragma once

#include <string>
#include <string_view>

#include "common/bidi.h"

namespace skerrymoor::tui {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one code point at `text[pos]` and advances `pos`. Invalid or
// truncated sequences, overlong forms and surrogates yield U+FFFD and advance
// by one byte (so a stray byte such as 0x9B becomes one U+FFFD).
char32_t DecodeRune(std::string_view text, size_t& pos);

// Appends the UTF-8 form of `rune` (U+FFFD for values that are not scalars).
void AppendUtf8(std::string& out, char32_t rune);

// Columns the rune takes, as terminals count them (the wcwidth of the C
// libraries, over the Unicode version of the build machine's unicode-data):
// 0 for nonspacing and enclosing marks, format characters (but the soft
// hyphen) and the Hangul medial vowels and final consonants; 2 for East Asian
// Wide and Fullwidth characters (the emoji that terminals draw in two
// columns among them); 1 else. Control characters count 0 (never drawn).
int RuneWidth(char32_t rune);

// C0 controls, DEL, C1 controls and the bidirectional controls: never drawn
// (a terminal that honoured a bidi control would show the row in another order
// than the buffer holds it).
constexpr bool IsControl(char32_t rune) {
  return rune < 0x20 || (rune >= 0x7F && rune <= 0x9F) || common::IsBidiControl(rune);
}

// Sum of RuneWidth over the decoded text.
int StringWidth(std::string_view text);

// The text with every control character removed (newlines too unless
// `keepNewlines`; tabs become a space) and invalid UTF-8 replaced by U+FFFD.
std::string Sanitize(std::string_view text, bool keepNewlines = false);

}  // namespace skerrymoor::tui
