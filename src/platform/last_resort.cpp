// The lock-free tables of last_resort.h and the clean-up over them.
#include "platform/last_resort.h"

#include <atomic>
#include <cstring>

#include "platform/last_resort_internal.h"

namespace skerrymoor::platform::last_resort {

// Function-local statics create the tables on first use, whatever the order of static
// initialisation across files.
Table& Files() {
  static Table table;
  return table;
}

Groups& ChildGroups() {
  static Groups groups;
  return groups;
}

}  // namespace skerrymoor::platform::last_resort

namespace skerrymoor::platform {

using last_resort::kFree;
using last_resort::kReady;
using last_resort::kWriting;

// The path must be non-empty and shorter than kPathChars, which leaves room for the terminator. A
// slot is claimed by moving it from kFree to kWriting, and only one thread can win that exchange.
// The path is copied with its terminator, and only then is the slot set to kReady, so the clean-up
// reads whole paths only.
int RegisterLastResortFile(const std::filesystem::path& path) {
  const auto& native = path.native();
  auto& table = last_resort::Files();
  if (native.empty() || native.size() >= last_resort::kPathChars) {
    return -1;
  }
  for (int i = 0; i < last_resort::kSlots; ++i) {
    int expected = kFree;
    if (table.state[i].compare_exchange_strong(expected, kWriting)) {
      std::memcpy(table.paths[i], native.c_str(), (native.size() + 1) * sizeof(native[0]));
      table.state[i].store(kReady);
      return i;
    }
  }
  return -1;
}

// Out-of-range slots, -1 included, are ignored, so the result of a failed registration can be
// passed here as it is.
void ForgetLastResortFile(int slot) {
  if (slot >= 0 && slot < last_resort::kSlots) {
    last_resort::Files().state[slot].store(kFree);
  }
}

int RegisterLastResortGroup(std::intptr_t group) {
  auto& groups = last_resort::ChildGroups();
  // 0 marks a free slot in the group table, so only positive ids can be registered.
  if (group <= 0) {
    return -1;
  }
  for (int i = 0; i < last_resort::kSlots; ++i) {
    std::intptr_t expected = 0;
    if (groups.id[i].compare_exchange_strong(expected, group)) {
      return i;
    }
  }
  return -1;
}

void ForgetLastResortGroup(int slot) {
  if (slot >= 0 && slot < last_resort::kSlots) {
    last_resort::ChildGroups().id[slot].store(0);
  }
}

// All registered groups are ended first, and the registered files are removed after that.
void RunLastResortCleanup() {
  auto& groups = last_resort::ChildGroups();
  for (int i = 0; i < last_resort::kSlots; ++i) {
    if (std::intptr_t group = groups.id[i].load(); group > 0) {
      last_resort::EndGroup(group);
    }
  }
  auto& table = last_resort::Files();
  for (int i = 0; i < last_resort::kSlots; ++i) {
    // Only kReady slots are used, so a slot whose path is still being copied is skipped.
    if (table.state[i].load() == kReady) {
      last_resort::RemoveFile(table.paths[i]);
    }
  }
}

}  // namespace skerrymoor::platform
