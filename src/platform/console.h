// The console the program was started in.
#pragma once

#include <optional>
#include <string>

namespace skerrymoor::platform {

enum class StdStream { kIn, kOut, kErr };

// Whether the stream is an interactive terminal (not a pipe, file or /dev/null).
bool IsTerminal(StdStream stream);

// Reads one line from standard input with echo off when it is a terminal;
// without the line break. nullopt at end of input.
std::optional<std::string> ReadSecretLine();

}  // namespace skerrymoor::platform
