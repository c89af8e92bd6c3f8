// The settings file: whatever it holds decodes or fails cleanly, and what
// decodes survives writing and reading again unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "startup/settings.h"

using namespace skerrymoor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto decoded = startup::DecodeSettings(fuzz::AsText(data, size));
  if (!decoded) {
    return 0;
  }
  std::string encoded = startup::EncodeSettings(*decoded);
  auto again = startup::DecodeSettings(encoded);
  fuzz::Check(again.has_value(), "encoded settings do not decode");
  fuzz::Check(*again == *decoded, "settings changed on a round trip");
  return 0;
}
