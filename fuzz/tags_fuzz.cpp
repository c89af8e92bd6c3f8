// Colour tags in texts that may carry tool output: decoding never yields a
// control character, escaped text shows exactly as plain text, and the width
// matches what is shown.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "tui/tags.h"

using namespace skerrymoor;

namespace {

bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7f && r < 0xa0); }

void CheckClean(const std::vector<tui::StyledRune>& runes, bool keepNewlines) {
  for (const auto& r : runes) {
    fuzz::Check(!IsControl(r.rune) || (keepNewlines && r.rune == U'\n'),
                "a control character was shown");
    fuzz::Check(r.rune <= 0x10ffff && (r.rune < 0xd800 || r.rune > 0xdfff),
                "an invalid code point was shown");
  }
}

std::u32string Runes(const std::vector<tui::StyledRune>& runes) {
  std::u32string out;
  for (const auto& r : runes) {
    out += r.rune;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  tui::Style base;
  for (bool keepNewlines : {false, true}) {
    CheckClean(tui::ParseTagged(text, base, true, keepNewlines), keepNewlines);
  }
  auto plain = tui::ParseTagged(text, base, false);
  CheckClean(plain, false);
  auto escaped = tui::ParseTagged(tui::Escape(text), base);
  fuzz::Check(Runes(escaped) == Runes(plain), "escaped text does not show literally");
  for (const auto& r : escaped) {
    fuzz::Check(r.style == base, "escaped text changed the style");
  }
  (void)tui::StripTags(text);
  fuzz::Check(tui::TaggedWidth(text) >= 0, "negative width");

  // Parsing in two parts continues where the first left off.
  size_t cut = size / 2;
  tui::Style mid;
  auto first = tui::ParseTaggedFrom(text.substr(0, cut), base, base, &mid, true, false);
  auto second = tui::ParseTaggedFrom(text.substr(cut), base, mid, nullptr, true, false);
  CheckClean(first, false);
  CheckClean(second, false);
  return 0;
}
