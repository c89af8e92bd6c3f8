// The program's start-up order and shutdown; main() only calls Main().
#pragma once

#include <string_view>

namespace skerrymoor::app {

inline constexpr std::string_view kVersion = "v4.1.1";

// Whether the first argument asks for the version ("--version", "-v", "version").
bool IsVersionQuery(int argc, const char* const* argv);

// Runs the program and returns its exit status; fatal errors end the process
// with status 1 instead of returning. Main thread, once.
int Main(int argc, const char* const* argv);

}  // namespace skerrymoor::app
