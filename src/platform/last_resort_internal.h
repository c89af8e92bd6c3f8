// The lock-free tables behind last_resort.h, and the two OS calls the
// clean-up makes (each safe inside a signal handler).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace skerrymoor::platform::last_resort {

inline constexpr int kSlots = 64;
inline constexpr size_t kPathChars = 1024;
inline constexpr int kFree = 0, kWriting = 1, kReady = 2;

struct Table {
  std::atomic<int> state[kSlots] = {};
  std::filesystem::path::value_type paths[kSlots][kPathChars] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

struct Groups {
  std::atomic<std::intptr_t> id[kSlots] = {};
};
static_assert(std::atomic<std::intptr_t>::is_always_lock_free);

Table& Files();
Groups& ChildGroups();

void RemoveFile(const std::filesystem::path::value_type* path);
void EndGroup(std::intptr_t group);

}  // namespace skerrymoor::platform::last_resort
