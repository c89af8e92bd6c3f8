# Cross-build for Windows x86-64 with Debian's mingw-w64 (posix threads model).
# Third-party libraries come from /usr/x86_64-w64-mingw32 (zlib) and from the
# prefix that scripts/build-windows-deps.sh fills (SQLite, fmt, simdjson,
# GoogleTest, and copies of the nlohmann-json headers); never from /usr/include.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

get_filename_component(SKERRYMOOR_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT DEFINED SKERRYMOOR_WINDOWS_DEPS)
  set(SKERRYMOOR_WINDOWS_DEPS "${SKERRYMOOR_SOURCE_ROOT}/build/windows-deps")
endif()

set(CMAKE_FIND_ROOT_PATH "${SKERRYMOOR_WINDOWS_DEPS}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The static zlib, so the .exe needs no DLL beside it.
set(ZLIB_USE_STATIC_LIBS ON)

# One self-contained .exe: libgcc, libstdc++ and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 10 APIs (VT console modes, pseudo-console constants).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
# -Wno-restrict: g++ 12 reports false overlaps in inlined std::string
# concatenation at -O2 and above (GCC bug 105329).
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -Wno-restrict")

# Test programs (and gtest discovery) run under wine with a private prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR "${SKERRYMOOR_SOURCE_ROOT}/cmake/wine-run.sh")
