#include <string.h>

#include "platform/errno_text.h"

namespace skerrymoor::platform {

namespace {

// strerror_r comes in two shapes: GNU's returns the text (maybe not in the
// buffer), the XSI one fills the buffer and returns a status.
[[maybe_unused]] const char* TextOf(const char* text, const char*) { return text; }
[[maybe_unused]] const char* TextOf(int status, const char* buffer) {
  return status == 0 ? buffer : "unknown error";
}

}  // namespace

std::string ErrnoText(int err) {
  char buffer[256] = {};
  return TextOf(::strerror_r(err, buffer, sizeof buffer), buffer);
}

}  // namespace skerrymoor::platform
