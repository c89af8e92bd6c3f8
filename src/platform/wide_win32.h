// UTF-8 <-> UTF-16 for the Win32 calls, and Win32 error texts. Included only
// by the _win32.cpp files of this folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace skerrymoor::platform::win32 {

// Invalid sequences become U+FFFD rather than failing: these texts are paths,
// names and messages, never data whose bytes must survive.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// A path from UTF-8 text and back (std::filesystem uses the ANSI code page
// for narrow strings on Windows, which is not UTF-8).
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// The system's message for a Win32 error code, without the trailing line break.
std::string ErrorText(unsigned long code);
// The message for GetLastError().
std::string LastErrorText();

}  // namespace skerrymoor::platform::win32
