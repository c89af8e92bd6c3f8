/*
 * Converts text between UTF-8 and UTF-16 for Win32 calls, and turns Win32 error codes into
 * readable UTF-8 messages. Widen and Narrow each ask the API for the output length first, then
 * convert into a string of exactly that size. The path helpers and ErrorText are built on these
 * two conversions.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "platform/wide_win32.h"

#include <fmt/format.h>
#include <windows.h>

namespace skerrymoor::platform::win32 {

std::wstring Widen(std::string_view utf8) {
  // An empty input returns an empty result directly, so the conversion API is never called with a
  // length of zero.
  if (utf8.empty()) {
    return {};
  }
  // This first call passes no buffer and only reports how many UTF-16 units the text needs.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) {
    return {};
  }
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::filesystem::path PathFromUtf8(std::string_view utf8) { return {Widen(utf8)}; }

std::string PathToUtf8(const std::filesystem::path& path) { return Narrow(path.native()); }

std::string ErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the message and writes its address into buffer,
  // hence the pointer-to-pointer cast; LocalFree below releases it.
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) {
    text = Narrow(std::wstring_view(buffer, n));
    // Strips the trailing line break, spaces and closing period, e.g. "Access is denied.\r\n"
    // becomes "Access is denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
      text.pop_back();
    }
  }
  if (buffer != nullptr) {
    ::LocalFree(buffer);
  }
  // When there is no system text for the code, or the conversion yields nothing, the result falls
  // back to e.g. "Win32 error 1234".
  if (text.empty()) {
    text = fmt::format("Win32 error {}", code);
  }
  return text;
}

// Must run before any other call can overwrite the thread's last error.
std::string LastErrorText() { return ErrorText(::GetLastError()); }

}  // namespace skerrymoor::platform::win32
