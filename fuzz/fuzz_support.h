// What the fuzz targets share: a failed property stops the run with a message
// (libFuzzer then keeps the input as a crash), and a private config folder so
// code that logs writes nowhere near the user's.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace skerrymoor::fuzz {

[[noreturn]] inline void Fail(std::string_view what) {
  std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void Check(bool ok, std::string_view what) {
  if (!ok) {
    Fail(what);
  }
}

inline std::string_view AsText(const unsigned char* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Points the config folder (APPDATA) at a fresh temporary folder for the whole
// run. Called from LLVMFuzzerInitialize.
inline std::filesystem::path UsePrivateConfigDir() {
  auto dir = std::filesystem::temp_directory_path() /
             ("skerrymoor-fuzz-" + std::to_string(static_cast<long>(::getpid())));
  std::filesystem::create_directories(dir);
  ::setenv("APPDATA", dir.c_str(), 1);
  return dir;
}

}  // namespace skerrymoor::fuzz
