/*
 * Fills a local buffer with strerror_s and gives a fixed text when the call fails.
 */
#include <string.h>

#include "platform/errno_text.h"

namespace skerrymoor::platform {

std::string ErrnoText(int err) {
  char buffer[256] = {};
  if (::strerror_s(buffer, sizeof buffer, err) != 0) {
    return "unknown error";
  }
  return buffer;
}

}  // namespace skerrymoor::platform
