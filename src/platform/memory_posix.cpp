#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/memory.h"

namespace skerrymoor::platform {

void AdviseLargeArray(const void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  // Only whole pages inside the array are advised; the kernel uses large
  // pages where a 2 MiB-aligned stretch of them lies inside.
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + page - 1) / page * page;
  const uintptr_t last = (begin + bytes) / page * page;
  if (last > first) {
    // The first page as a pointer into the array itself, not one made from a number.
    char* start = const_cast<char*>(static_cast<const char*>(data)) + (first - begin);
    (void)madvise(start, last - first, MADV_HUGEPAGE);
  }
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace skerrymoor::platform
