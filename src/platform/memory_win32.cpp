#include "platform/memory.h"

namespace skerrymoor::platform {

// Large pages on Windows need the "Lock pages in memory" right and memory of
// their own (VirtualAlloc with MEM_LARGE_PAGES); an array of the heap cannot
// be moved onto them afterwards.
void AdviseLargeArray(const void*, size_t) {}

}  // namespace skerrymoor::platform
