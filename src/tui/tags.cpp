/*
 * Turns tagged text into styled runes. ParseTaggedFrom scans for '[' and then for the next
 * bracket. When a ']' closes the body, ApplyTag tries it as a tag, and on success only the current
 * style changes. Otherwise an escaped pair or a literal '[' is emitted. emitText decodes the plain
 * stretches between tags. Escape, StripTags and TaggedWidth build on the same parse.
 */
#include "tui/tags.h"

#include <vector>

#include "tui/text.h"

namespace skerrymoor::tui {
namespace {

constexpr size_t kMaxTagLength = 256;

// Maps an attribute letter of either case to its bit. Any other character gives 0, which makes
// ApplyTag reject the whole tag.
uint8_t AttrBit(char c) {
  switch (c) {
    case 'b':
    case 'B':
      return kAttrBold;
    case 'd':
    case 'D':
      return kAttrDim;
    case 'u':
    case 'U':
      return kAttrUnderline;
    case 'r':
    case 'R':
      return kAttrReverse;
    case 'i':
    case 'I':
      return kAttrItalic;
    case 'l':
    case 'L':
      return kAttrBlink;
    case 's':
    case 'S':
      return kAttrStrike;
    default:
      return 0;
  }
}

// An empty field leaves `out` unchanged, "-" resets it to `base`, and anything else must parse as
// a colour. Only an unparsable colour returns false, and `out` is then untouched.
bool ApplyColorField(std::string_view field, Color base, Color& out) {
  if (field.empty()) {
    return true;
  }
  if (field == "-") {
    out = base;
    return true;
  }
  auto c = ParseColor(field);
  if (!c) {
    return false;
  }
  out = *c;
  return true;
}

// Applies the tag body (between the brackets) to `style`; false when it is not
// a valid tag, leaving `style` unchanged.
bool ApplyTag(std::string_view body, const Style& base, Style& style) {
  if (body.empty() || body.size() > kMaxTagLength) {
    return false;
  }
  // At most four parts; the fourth (a link target) may itself hold colons.
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() < 3) {
    size_t colon = body.find(':', start);
    if (colon == std::string_view::npos) {
      break;
    }
    fields.emplace_back(body.substr(start, colon - start));
    start = colon + 1;
  }
  fields.emplace_back(body.substr(start));
  // Edits go to a copy, so a bad field in any position leaves `style` as it was.
  Style next = style;
  if (!ApplyColorField(fields[0], base.fg, next.fg)) {
    return false;
  }
  if (fields.size() > 1 && !ApplyColorField(fields[1], base.bg, next.bg)) {
    return false;
  }
  if (fields.size() > 2 && !fields[2].empty()) {
    const std::string& a = fields[2];
    if (a == "-") {
      next.attrs = base.attrs;
    } else {
      // Letters start from the base attributes, not the current ones. With base 0, "[::b]"
      // followed by "[::u]" leaves underline without bold.
      uint8_t attrs = base.attrs;
      for (char c : a) {
        uint8_t bit = AttrBit(c);
        if (bit == 0) {
          return false;
        }
        // Lower case sets the bit and upper case clears it. On a base with underline, "[::bU]"
        // gives bold with no underline.
        if (c >= 'a' && c <= 'z') {
          attrs |= bit;
        } else {
          attrs &= static_cast<uint8_t>(~bit);
        }
      }
      next.attrs = attrs;
    }
  }
  style = next;
  return true;
}

// Index of the first '[' or ']' at or after `from`, or npos.
size_t NextBracket(std::string_view text, size_t from) { return text.find_first_of("[]", from); }

}  // namespace

std::vector<StyledRune> ParseTagged(std::string_view text, Style base, bool tags,
                                    bool keepNewlines) {
  return ParseTaggedFrom(text, base, base, nullptr, tags, keepNewlines);
}

std::vector<StyledRune> ParseTaggedFrom(std::string_view text, Style base, Style start, Style* end,
                                        bool tags, bool keepNewlines) {
  std::vector<StyledRune> out;
  out.reserve(text.size());
  Style style = start;
  auto emitText = [&](std::string_view part) {
    size_t pos = 0;
    while (pos < part.size()) {
      // A tab is turned into a space before the control check, so it is kept as a space rather
      // than dropped.
      char32_t r = DecodeRune(part, pos);
      if (r == '\t') {
        r = ' ';
      }
      if (r == '\n' && keepNewlines) {
        out.push_back({r, style});
        continue;
      }
      if (IsControl(r)) {
        continue;
      }
      out.push_back({r, style});
    }
  };
  size_t i = 0;
  while (i < text.size()) {
    // With tags off, no '[' is searched for, so the rest of the text is emitted as plain text.
    size_t open = tags ? text.find('[', i) : std::string_view::npos;
    if (open == std::string_view::npos) {
      emitText(text.substr(i));
      break;
    }
    emitText(text.substr(i, open - i));
    // Stops at whichever bracket comes first, so in "[a[b]" the tag body can only start at the
    // second '['.
    size_t j = NextBracket(text, open + 1);
    if (j != std::string_view::npos && text[j] == ']') {
      std::string_view body = text.substr(open + 1, j - open - 1);
      if (ApplyTag(body, base, style)) {
        i = j + 1;
        continue;
      }
    } else if (j != std::string_view::npos && text[j] == '[' && j + 1 < text.size() &&
               text[j + 1] == ']') {
      // An escaped bracket pair: "[x[]" shows "[x]".
      emitText(text.substr(open, j - open));
      emitText("]");
      i = j + 2;
      continue;
    }
    // Not a tag: the '[' is shown and scanning resumes just after it, so a later '[' can still
    // open a tag.
    emitText("[");
    i = open + 1;
  }
  if (end != nullptr) {
    *end = style;
  }
  return out;
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  bool inOpen = false;  // the last bracket seen was '['
  for (char c : text) {
    // A ']' that closes a preceding '[' gets a '[' in front of it, so "[b]" becomes "[b[]". A
    // stray ']' is copied unchanged.
    if (c == ']' && inOpen) {
      out.push_back('[');
    }
    if (c == '[') {
      inOpen = true;
    } else if (c == ']') {
      inOpen = false;
    }
    out.push_back(c);
  }
  return out;
}

std::string StripTags(std::string_view text) {
  std::string out;
  // Newlines are kept, so only tags and dropped runes are missing from the result.
  for (const StyledRune& r : ParseTagged(text, Style{}, true, true)) {
    AppendUtf8(out, r.rune);
  }
  return out;
}

int TaggedWidth(std::string_view text) {
  if (text.find_first_of("[\t") == std::string_view::npos) {
    return StringWidth(text);  // no tags: no need to build runes
  }
  int w = 0;
  // Uses the default keepNewlines of false, so newlines add no width.
  for (const StyledRune& r : ParseTagged(text, Style{})) {
    w += RuneWidth(r.rune);
  }
  return w;
}

}  // namespace skerrymoor::tui
