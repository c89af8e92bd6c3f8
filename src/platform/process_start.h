// What both platforms' RunProcess do before starting a child.
#pragma once

#include <filesystem>

#include "common/error.h"
#include "platform/process.h"

namespace skerrymoor::platform::detail {

// The program of argv[0], looked up on PATH when it is a bare name. An empty
// argv is an error; a program that is not found is one of kind kNotInstalled.
common::Result<std::filesystem::path> ProgramToRun(const ProcessOptions& options);

}  // namespace skerrymoor::platform::detail
