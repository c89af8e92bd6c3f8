/*
 * Byte-level text helpers: trimming, case mapping, splitting, joining and a terminal filter.
 * SanitizeForTerminal walks its input once. It calls EscapeEnd to skip a whole escape sequence and
 * UTF8Length to validate each multi-byte character before copying it. CutUTF8 moves a byte limit
 * back to a character start. Case mapping is per byte through std::tolower and std::toupper.
 */
#include "common/strings.h"

#include <algorithm>
#include <cctype>

#include "common/bidi.h"

namespace skerrymoor::common {
namespace {
// ASCII white space only, whatever the locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && IsSpace(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Upper);
  return out;
}

// An empty needle always matches, since find of an empty string returns 0.
bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle) {
  return ToLower(haystack).find(ToLower(needle)) != std::string::npos;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// An empty separator returns the whole input as one part. Otherwise n separators give n+1 parts:
// "a,,b" gives "a", "", "b", and "" gives one empty part.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  if (sep.empty()) {
    parts.emplace_back(s);
    return parts;
  }
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

// Empty input, or input that is all white space, gives no parts.
std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) {
      ++i;
    }
    size_t j = i;
    while (j < s.size() && !IsSpace(s[j])) {
      ++j;
    }
    if (j > i) {
      out.emplace_back(s.substr(i, j - i));
    }
    i = j;
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += sep;
    }
    out += parts[i];
  }
  return out;
}

// An empty `from` returns the input unchanged, since it would otherwise match forever. Searching
// resumes after the inserted text, so replacing "a" with "aa" in "aa" gives "aaaa", not an endless
// loop.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) {
    return s;
  }
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

namespace {

// The length of the UTF-8 character starting at `i`, or 0 when the bytes there
// are not one (overlong forms, surrogates and values past U+10FFFF included).
size_t UTF8Length(std::string_view s, size_t i) {
  // Continuation bytes as leads and leads above F7 fall to the invalid branch. A sequence cut
  // short by the end of input is invalid too.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    return 1;
  }
  size_t n = 0;
  unsigned int min = 0;
  unsigned int cp = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) {
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // `min` rejects overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 decodes to the
  // surrogate 0xD800, and F4 90 80 80 to 0x110000; both are rejected.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

// The end of the escape sequence whose ESC is at `i` (one past its last byte).
size_t EscapeEnd(std::string_view s, size_t i) {
  // A lone ESC at the end of input consumes just itself.
  size_t j = i + 1;
  if (j >= s.size()) {
    return j;
  }
  char kind = s[j];
  if (kind == '[') {
    // CSI: parameter and intermediate bytes, then one final byte.
    for (++j; j < s.size(); ++j) {
      auto c = static_cast<unsigned char>(s[j]);
      if (c >= 0x40 && c <= 0x7E) {
        return j + 1;
      }
      // The stray byte is left for the main loop, so a newline inside a broken sequence can still
      // be kept.
      if (c < 0x20 || c > 0x7E) {
        return j;  // a broken sequence ends before the stray byte
      }
    }
    return j;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    // String sequences (OSC, DCS, SOS, PM, APC): up to BEL or ESC backslash.
    for (++j; j < s.size(); ++j) {
      if (s[j] == '\a') {
        return j + 1;
      }
      // An ESC not followed by a backslash ends the string before itself, so it starts a sequence
      // of its own.
      if (s[j] == '\x1b') {
        return j + 1 < s.size() && s[j + 1] == '\\' ? j + 2 : j;
      }
    }
    return j;
  }
  // Two-byte forms (ESC c, ESC 7, ...), with any intermediate bytes first.
  while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
         static_cast<unsigned char>(s[j]) <= 0x2F) {
    ++j;
  }
  return j < s.size() ? j + 1 : j;
}

}  // namespace

// ESC is handled before the control-character test. Without that, only the ESC byte would be
// dropped and the sequence's parameters would be printed.
std::string SanitizeForTerminal(std::string_view text, bool keepNewlines) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B) {
      i = EscapeEnd(text, i);
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      if (c == '\t' || (keepNewlines && c == '\n')) {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    size_t n = UTF8Length(text, i);
    if (n == 0) {
      out.push_back('?');
      ++i;
      continue;
    }
    // C1 controls (U+0080..U+009F) act like escape sequences on some terminals.
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      i += n;
      continue;
    }
    // Every bidi control is two or three bytes long, so four-byte characters skip the decode.
    // UTF8Length has already validated these bytes.
    if (n == 2 || n == 3) {
      char32_t code = c & (n == 2 ? 0x1F : 0x0F);
      for (size_t k = 1; k < n; ++k) {
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
      if (IsBidiControl(code)) {
        i += n;
        continue;
      }
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

// If the byte at maxBytes is a continuation byte, the cut would split a character. The loop steps
// back to that character's lead byte and leaves it out. For "é" (C3 A9) with maxBytes 1, the
// result is "".
std::string_view CutUTF8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) {
    return text;
  }
  size_t end = maxBytes;
  // Step back over continuation bytes to the start of the character that the
  // cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

}  // namespace skerrymoor::common
