// Terminal input bytes: any bytes, in any chunks, with pauses between them,
// end in keys, and nothing is left pending once the Esc delay has passed.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "tui/input_parser.h"

using namespace skerrymoor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each chunk: one byte of length (low 6 bits) and pause (top 2 bits), then its bytes.
  tui::InputParser parser;
  size_t i = 0;
  while (i < size) {
    size_t length = data[i] & 0x3f;
    int pause = (data[i] >> 6) * 20;
    ++i;
    length = std::min(length, size - i);
    (void)parser.Feed(fuzz::AsText(data + i, length));
    i += length;
    if (pause > 0) {
      (void)parser.Elapsed(pause);
    }
  }
  (void)parser.Elapsed(tui::InputParser::kEscDelayMs);
  fuzz::Check(!parser.Pending(), "bytes still pending after the Esc delay");
  return 0;
}
