// Hints to the operating system about how the program uses its memory.
#pragma once

#include <cstddef>

namespace skerrymoor::platform {

// Asks for large pages behind a large array that is about to be filled, so
// that filling it takes a few page faults instead of one per 4 KiB. A hint:
// nothing happens where the system has no such pages to give (Windows gives
// them only to accounts with a special right), and the memory stays ordinary.
void AdviseLargeArray(const void* data, size_t bytes);

}  // namespace skerrymoor::platform
