/*
 * Decodes and encodes UTF-8 one code point at a time and measures terminal columns. DecodeRune
 * never fails: a bad byte becomes U+FFFD and advances by one, so StringWidth and Sanitize can loop
 * on it to the end of the text. RuneWidth answers from the control test and two sorted range
 * tables searched by InRanges.
 */
#include "tui/text.h"

#include <algorithm>
#include <iterator>

namespace skerrymoor::tui {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// kZeroWidth and kWide, from the Unicode Character Database.
#include "tui/unicode_widths.inc"

// Binary search over ranges sorted by first. upper_bound finds the first range starting after
// rune, so the one before it is the only candidate. With {[10,20],[30,40]}, rune 25 steps back to
// [10,20] and fails, since 25 > 20.
template <size_t N>
bool InRanges(const Range (&ranges)[N], char32_t rune) {
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), rune,
                             [](char32_t r, const Range& range) { return r < range.first; });
  if (it == std::begin(ranges)) {
    return false;
  }
  --it;
  return rune <= it->last;
}

}  // namespace

// Requires pos < text.size(). For C3 A9 the lead byte gives len 2 and rune 3, and the loop gives
// (3 << 6) | 0x29 = 0xE9. An overlong C0 80 decodes to 0, which is below min 0x80, so it is
// rejected.
char32_t DecodeRune(std::string_view text, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t rune = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    rune = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    rune = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    rune = b0 & 0x07;
    min = 0x10000;
  } else {
    ++pos;
    return kReplacementChar;
  }
  if (pos + static_cast<size_t>(len) > text.size()) {
    ++pos;
    return kReplacementChar;
  }
  for (int i = 1; i < len; ++i) {
    unsigned char b = byte(pos + static_cast<size_t>(i));
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacementChar;
    }
    rune = (rune << 6) | (b & 0x3F);
  }
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    ++pos;
    return kReplacementChar;
  }
  pos += static_cast<size_t>(len);
  return rune;
}

void AppendUtf8(std::string& out, char32_t rune) {
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    rune = kReplacementChar;
  }
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

// Below U+0300 only the control test decides, and the wide table is searched only from U+1100 up.
int RuneWidth(char32_t rune) {
  if (rune < 0x300) {
    return IsControl(rune) ? 0 : 1;
  }
  if (InRanges(kZeroWidth, rune)) {
    return 0;
  }
  if (rune >= 0x1100 && InRanges(kWide, rune)) {
    return 2;
  }
  return 1;
}

int StringWidth(std::string_view text) {
  int width = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    width += RuneWidth(DecodeRune(text, pos));
  }
  return width;
}

// A U+FFFD made from bad bytes is kept, since it is not a control. A newline is dropped like any
// other control unless keepNewlines is set.
std::string Sanitize(std::string_view text, bool keepNewlines) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t r = DecodeRune(text, pos);
    if (r == '\n' && keepNewlines) {
      out.push_back('\n');
    } else if (r == '\t') {
      out.push_back(' ');
    } else if (!IsControl(r)) {
      AppendUtf8(out, r);
    }
  }
  return out;
}

}  // namespace skerrymoor::tui
