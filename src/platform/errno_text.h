// The text of a C library error number, safe to ask from any thread
// (std::strerror may share one buffer among threads).
#pragma once

#include <string>

namespace skerrymoor::platform {

std::string ErrnoText(int err);

}  // namespace skerrymoor::platform
