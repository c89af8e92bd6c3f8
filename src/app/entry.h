// The program's start-up order and shutdown; main() only calls Main().
#pragma once

#include <string_view>

#include "common/version.h"

namespace skerrymoor::app {

inline constexpr std::string_view kVersion = common::kVersion;

// Whether the first argument asks for the version ("--version", "-v", "version").
bool IsVersionQuery(int argc, const char* const* argv);

// The fault handler's callback: writes "PANIC: <what>" and the stack to the
// activity log, waits at most 2 s for it to reach the disk, exits with status 1.
// Runs on the faulting thread.
[[noreturn]] void RecordFault(std::string_view what, std::string_view stack);

// Runs the program and returns its exit status; fatal errors end the process
// with status 1 instead of returning. Main thread, once.
int Main(int argc, const char* const* argv);

}  // namespace skerrymoor::app
