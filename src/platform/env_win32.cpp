#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/env.h"
#include "platform/wide_win32.h"

namespace skerrymoor::platform {

using win32::Narrow;
using win32::Widen;

std::optional<std::string> GetEnv(std::string_view name) {
  std::wstring wname = Widen(name);
  std::wstring value(256, L'\0');
  while (true) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n =
        ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::string();  // set but empty
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);  // n is the size needed, terminator included
  }
}

// _wputenv_s changes the C runtime's copy and the process environment
// together, so getenv in any library sees the same values as GetEnv and the
// children we start.
void SetEnv(std::string_view name, std::string_view value) {
  std::wstring wname = Widen(name);
  std::wstring wvalue = Widen(value);
  if (wvalue.empty()) {
    // An empty value would remove the variable from the C runtime's copy.
    _wputenv_s(wname.c_str(), L"");
    ::SetEnvironmentVariableW(wname.c_str(), L"");
    return;
  }
  _wputenv_s(wname.c_str(), wvalue.c_str());
}

void UnsetEnv(std::string_view name) {
  std::wstring wname = Widen(name);
  _wputenv_s(wname.c_str(), L"");
  ::SetEnvironmentVariableW(wname.c_str(), nullptr);
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) {
    return out;
  }
  for (const wchar_t* p = block; *p != L'\0';) {
    std::wstring_view entry(p);
    out.push_back(Narrow(entry));
    p += entry.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace skerrymoor::platform
