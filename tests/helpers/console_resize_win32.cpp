// Resizes the console of a running program, as the user does by resizing the
// console window:  console_resize EXE-NAME COLS ROWS
//
// A console hosted in a Unix terminal under wine keeps the size it started
// with, so tests of a program's resize handling there change the size through
// the console itself: attach to the program's console, then set its screen
// buffer and window. The console then sends the program a buffer-size event,
// as a real console does on a window resize.
#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>

namespace {

// When the process started, or 0 when that cannot be read.
ULONGLONG StartTime(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) {
    return 0;
  }
  FILETIME created{}, exited{}, kernel{}, user{};
  ULONGLONG when = 0;
  if (::GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    when = (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
  }
  ::CloseHandle(process);
  return when;
}

// The newest process (other than this one) whose executable is named `exe`.
std::optional<DWORD> FindProcess(const wchar_t* exe) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  std::optional<DWORD> found;
  ULONGLONG newest = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, exe) != 0 || entry.th32ProcessID == ::GetCurrentProcessId()) {
      continue;
    }
    ULONGLONG started = StartTime(entry.th32ProcessID);
    if (!found || started > newest) {
      found = entry.th32ProcessID;
      newest = started;
    }
  }
  ::CloseHandle(snapshot);
  return found;
}

int Fail(const char* what) {
  std::fprintf(stderr, "console_resize: %s (error %lu)\n", what, ::GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: console_resize EXE-NAME COLS ROWS\n");
    return 64;
  }
  const SHORT cols = static_cast<SHORT>(std::wcstol(argv[2], nullptr, 10));
  const SHORT rows = static_cast<SHORT>(std::wcstol(argv[3], nullptr, 10));
  if (cols < 10 || rows < 5) {
    std::fprintf(stderr, "console_resize: the size is too small\n");
    return 64;
  }

  // The program may still be starting: look for it for a few seconds.
  std::optional<DWORD> pid;
  for (int attempt = 0; attempt < 50 && !pid; ++attempt) {
    pid = FindProcess(argv[1]);
    if (!pid) {
      ::Sleep(100);
    }
  }
  if (!pid) {
    return Fail("no such process");
  }
  ::FreeConsole();
  if (!::AttachConsole(*pid)) {
    return Fail("cannot attach to its console");
  }
  // The standard handles may be pipes: open the console's screen buffer.
  HANDLE out =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    return Fail("cannot open the console's screen buffer");
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(out, &info)) {
    return Fail("cannot read the screen buffer");
  }
  // The buffer may never be smaller than the window: grow the buffer to hold
  // both sizes, move the window, then cut the buffer to the window.
  COORD roomy{std::max(cols, info.dwSize.X), std::max(rows, info.dwSize.Y)};
  SMALL_RECT window{0, 0, static_cast<SHORT>(cols - 1), static_cast<SHORT>(rows - 1)};
  if (!::SetConsoleScreenBufferSize(out, roomy)) {
    return Fail("cannot grow the screen buffer");
  }
  if (!::SetConsoleWindowInfo(out, TRUE, &window)) {
    return Fail("cannot set the window");
  }
  if (!::SetConsoleScreenBufferSize(out, COORD{cols, rows})) {
    return Fail("cannot set the screen buffer");
  }
  ::CloseHandle(out);
  ::FreeConsole();
  return 0;
}
