#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <iostream>

#include "platform/console.h"
#include "platform/wide_win32.h"

namespace skerrymoor::platform {

namespace {

HANDLE StdHandle(StdStream stream) {
  switch (stream) {
    case StdStream::kIn:
      return ::GetStdHandle(STD_INPUT_HANDLE);
    case StdStream::kOut:
      return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case StdStream::kErr:
      return ::GetStdHandle(STD_ERROR_HANDLE);
  }
  return nullptr;
}

// The mode to restore, for the console control handler as well. One EchoOff
// at a time.
DWORD gSavedMode = 0;
std::atomic<bool> gRestorePending{false};

void RestoreSavedMode() {
  if (gRestorePending.exchange(false)) {
    ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), gSavedMode);
  }
}

// Runs on the system's own thread for Ctrl+C, Ctrl+Break and closing the
// window: the mode comes back, then the usual handling goes on.
BOOL WINAPI RestoreModeOnControl(DWORD) {
  RestoreSavedMode();
  return FALSE;
}

}  // namespace

// A console handle answers GetConsoleMode; pipes (also those of mintty-like
// terminals), files and NUL do not.
bool IsTerminal(StdStream stream) {
  HANDLE h = StdHandle(stream);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_CHAR) {
    return false;
  }
  DWORD mode = 0;
  return ::GetConsoleMode(h, &mode) != 0;
}

namespace {

// What PrepareConsoleOutput changed, for RestoreConsoleOutput.
struct SavedOutput {
  bool prepared = false;
  ConsoleOutput answer = ConsoleOutput::kNotTerminal;
  HANDLE out = nullptr;
  DWORD mode = 0;
  UINT codePage = 0;
  bool changed = false;
};
SavedOutput gSaved;

}  // namespace

ConsoleOutput PrepareConsoleOutput() {
  if (gSaved.prepared) {
    return gSaved.answer;
  }
  gSaved.prepared = true;
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!IsTerminal(StdStream::kOut) || !::GetConsoleMode(out, &mode)) {
    return gSaved.answer = ConsoleOutput::kNotTerminal;
  }
  gSaved.out = out;
  gSaved.mode = mode;
  gSaved.codePage = ::GetConsoleOutputCP();
  gSaved.changed = true;
  std::atexit(RestoreConsoleOutput);
  // UTF-8 bytes then show as the symbols they are, whatever the system's
  // OEM code page.
  ::SetConsoleOutputCP(CP_UTF8);
  // Consoles before Windows 10 refuse virtual terminal processing: colour and
  // cursor codes would be shown as text there.
  DWORD wanted = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  DWORD now = 0;
  if (::SetConsoleMode(out, wanted) && ::GetConsoleMode(out, &now) &&
      (now & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
    return gSaved.answer = ConsoleOutput::kAnsi;
  }
  return gSaved.answer = ConsoleOutput::kPlain;
}

void RestoreConsoleOutput() {
  if (!gSaved.changed) {
    return;
  }
  gSaved.changed = false;
  ::SetConsoleMode(gSaved.out, gSaved.mode);
  if (gSaved.codePage != 0) {
    ::SetConsoleOutputCP(gSaved.codePage);
  }
}

EchoOff::EchoOff(TypedInput) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD old = 0;
  if (!IsTerminal(StdStream::kIn) || !::GetConsoleMode(in, &old)) {
    return;
  }
  gSavedMode = old;
  gRestorePending = true;
  ::SetConsoleCtrlHandler(RestoreModeOnControl, TRUE);
  ::SetConsoleMode(in, (old | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
  active_ = true;
}

EchoOff::~EchoOff() {
  if (active_) {
    RestoreSavedMode();
    ::SetConsoleCtrlHandler(RestoreModeOnControl, FALSE);
  }
}

void EchoOff::LineEntered() {
  // The console echoes nothing, the Enter included.
  if (active_) {
    DWORD wrote = 0;
    ::WriteConsoleW(::GetStdHandle(STD_OUTPUT_HANDLE), L"\r\n", 2, &wrote, nullptr);
  }
}

std::optional<std::string> ReadSecretLine() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD old = 0;
  if (!IsTerminal(StdStream::kIn) || !::GetConsoleMode(in, &old)) {
    std::string line;
    if (!std::getline(std::cin, line)) {
      return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return line;
  }
  // Line input without echo; Ctrl-C still interrupts as usual, and the mode
  // comes back then too.
  EchoOff quiet;
  std::wstring line;
  bool ended = false;
  wchar_t buffer[256];
  while (true) {
    DWORD got = 0;
    if (!::ReadConsoleW(in, buffer, 256, &got, nullptr) || got == 0) {
      ended = line.empty();
      break;
    }
    line.append(buffer, got);
    if (line.find(L'\n') != std::wstring::npos) {
      break;
    }
  }
  // The user's Enter was not echoed: end the prompt line ourselves.
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD wrote = 0;
  ::WriteConsoleW(out, L"\r\n", 2, &wrote, nullptr);
  if (ended) {
    return std::nullopt;
  }
  if (auto nl = line.find_first_of(L"\r\n"); nl != std::wstring::npos) {
    line.resize(nl);
  }
  return win32::Narrow(line);
}

}  // namespace skerrymoor::platform
