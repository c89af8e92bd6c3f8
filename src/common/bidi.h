// The controls of bidirectional text, which text from outside never brings to
// a terminal.
#pragma once

namespace skerrymoor::common {

// The invisible controls of bidirectional text (marks, embeddings, overrides,
// isolates): a terminal that honours them shows text in another order than
// it stands.
constexpr bool IsBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace skerrymoor::common
