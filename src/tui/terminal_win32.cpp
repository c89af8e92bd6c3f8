// The Windows console backend: VT output in UTF-8 (Windows 10 and later),
// console input records turned into keys, buffer-size events and a size check
// on every poll for resizes, Ctrl-C read as a key. The console modes and code
// pages are recorded before the first change, and the record is replayed by
// Fini (also around Suspend, so a child program gets the console as the user
// had it), at exit, on a console close/logoff/shutdown event and on a fault.
//
// Input comes as console input records (ReadConsoleInputW), not as VT bytes
// through InputParser (ENABLE_VIRTUAL_TERMINAL_INPUT): records work on every
// console we meet (conhost, Windows Terminal, wine's console, which turns the
// bytes of its Unix terminal into records itself), they carry the key code and
// modifiers so no escape sequence has to be guessed, and the Esc key is a
// record of its own, so there is no Esc delay.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>

#include "tui/console_keys.h"
#include "tui/terminal.h"
#include "tui/vt_fallback_win32.h"

namespace skerrymoor::tui {

namespace {

// The portable key decoder names the console's codes itself; they must agree.
static_assert(vk::kBack == VK_BACK && vk::kTab == VK_TAB && vk::kReturn == VK_RETURN);
static_assert(vk::kShift == VK_SHIFT && vk::kControl == VK_CONTROL && vk::kMenu == VK_MENU);
static_assert(vk::kCapital == VK_CAPITAL && vk::kEscape == VK_ESCAPE && vk::kSpace == VK_SPACE);
static_assert(vk::kPrior == VK_PRIOR && vk::kNext == VK_NEXT && vk::kEnd == VK_END &&
              vk::kHome == VK_HOME);
static_assert(vk::kLeft == VK_LEFT && vk::kUp == VK_UP && vk::kRight == VK_RIGHT &&
              vk::kDown == VK_DOWN);
static_assert(vk::kInsert == VK_INSERT && vk::kDelete == VK_DELETE && vk::kLWin == VK_LWIN &&
              vk::kRWin == VK_RWIN);
static_assert(vk::kF1 == VK_F1 && vk::kF12 == VK_F12 && vk::kNumLock == VK_NUMLOCK &&
              vk::kScroll == VK_SCROLL);
static_assert(ctrlstate::kRightAlt == RIGHT_ALT_PRESSED &&
              ctrlstate::kLeftAlt == LEFT_ALT_PRESSED &&
              ctrlstate::kRightCtrl == RIGHT_CTRL_PRESSED &&
              ctrlstate::kLeftCtrl == LEFT_CTRL_PRESSED && ctrlstate::kShift == SHIFT_PRESSED);

constexpr char kLeaveSequence[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";

// The undo record, replayed at most once per Init.
struct Undo {
  std::atomic<bool> armed{false};
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  DWORD inMode = 0;
  DWORD outMode = 0;
  UINT inCodePage = 0;
  UINT outCodePage = 0;
  WORD attributes = 0;
  bool screenEntered = false;
  bool vt = true;  // the console interprets VT sequences itself
};
Undo gUndo;

// One frame in one console write, so the console never shows half a frame.
// WriteConsoleW rather than WriteFile/WriteConsoleA: it does not depend on the
// output code page (nor on how a console splits UTF-8 across calls) and wine's
// console takes it the same way.
void WriteUtf8(HANDLE out, std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  int n =
      ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) {
    return;
  }
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  const wchar_t* p = wide.data();
  DWORD left = static_cast<DWORD>(wide.size());
  // Older consoles refuse very large writes (not enough memory): then halve.
  DWORD chunk = left;
  while (left > 0) {
    DWORD wrote = 0;
    if (!::WriteConsoleW(out, p, std::min(left, chunk), &wrote, nullptr) || wrote == 0) {
      if (::GetLastError() == ERROR_NOT_ENOUGH_MEMORY && chunk > 4096) {
        chunk /= 2;
        continue;
      }
      return;
    }
    p += wrote;
    left -= wrote;
  }
}

// Whether the console moved the cursor for a VT sequence rather than printing
// it: wine's console and early Windows 10 builds accept the VT mode flag but
// do not interpret the sequences.
bool ConsoleInterpretsVt(HANDLE out) {
  CONSOLE_SCREEN_BUFFER_INFO before{};
  if (!::GetConsoleScreenBufferInfo(out, &before)) {
    return true;
  }
  COORD home{before.srWindow.Left, before.srWindow.Top};
  ::SetConsoleCursorPosition(out, home);
  DWORD wrote = 0;
  ::WriteConsoleW(out, L"\x1b[2;3H", 6, &wrote, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO after{};
  bool moved = !::GetConsoleScreenBufferInfo(out, &after) ||
               (after.dwCursorPosition.X == home.X + 2 && after.dwCursorPosition.Y == home.Y + 1);
  // Put the cursor back: entering the alternate screen saves its position and
  // leaving restores it, so the shell prompt comes back where it was.
  ::SetConsoleCursorPosition(out, before.dwCursorPosition);
  return moved;
}

void ReplayUndo() {
  if (!gUndo.armed.exchange(false)) {
    return;
  }
  if (gUndo.screenEntered && gUndo.vt) {
    WriteUtf8(gUndo.out, kLeaveSequence);
  } else if (gUndo.screenEntered) {
    // No second screen to leave: clear ours, show the cursor, restore colours.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(gUndo.out, &info)) {
      DWORD done = 0;
      for (SHORT row = info.srWindow.Top; row <= info.srWindow.Bottom; ++row) {
        COORD at{info.srWindow.Left, row};
        DWORD width = static_cast<DWORD>(info.srWindow.Right - info.srWindow.Left + 1);
        ::FillConsoleOutputCharacterW(gUndo.out, L' ', width, at, &done);
        ::FillConsoleOutputAttribute(gUndo.out, gUndo.attributes, width, at, &done);
      }
      ::SetConsoleCursorPosition(gUndo.out, COORD{info.srWindow.Left, info.srWindow.Top});
    }
    ::SetConsoleTextAttribute(gUndo.out, gUndo.attributes);
    CONSOLE_CURSOR_INFO cursor{};
    if (::GetConsoleCursorInfo(gUndo.out, &cursor)) {
      cursor.bVisible = TRUE;
      ::SetConsoleCursorInfo(gUndo.out, &cursor);
    }
  }
  ::SetConsoleMode(gUndo.in, gUndo.inMode);
  ::SetConsoleMode(gUndo.out, gUndo.outMode);
  if (gUndo.inCodePage != 0) {
    ::SetConsoleCP(gUndo.inCodePage);
  }
  if (gUndo.outCodePage != 0) {
    ::SetConsoleOutputCP(gUndo.outCodePage);
  }
}

// A Ctrl-C that came as a console event while the screen is ours, and the
// event of the terminal whose Poll should deliver it.
std::atomic<bool> gCtrlCPending{false};
std::atomic<HANDLE> gActiveWake{nullptr};

BOOL WINAPI OnConsoleControl(DWORD type) {
  // With ENABLE_PROCESSED_INPUT off the Windows console delivers Ctrl-C as a
  // key record, but wine's console (in a Unix terminal) still turns it into
  // this event: while the screen is ours, hand it to Poll as the Ctrl-C key,
  // so the application decides, as on every other console.
  if (type == CTRL_C_EVENT && gUndo.armed.load()) {
    if (HANDLE wake = gActiveWake.load(); wake != nullptr) {
      gCtrlCPending.store(true);
      ::SetEvent(wake);
      return TRUE;
    }
  }
  // Closing the window, logging off, shutting down and Ctrl-Break end the
  // process: give the console back first.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT ||
      type == CTRL_BREAK_EVENT || type == CTRL_C_EVENT) {
    ReplayUndo();
  }
  return FALSE;  // let the next handler (or the default: exit) run
}

LPTOP_LEVEL_EXCEPTION_FILTER gPreviousFilter = nullptr;

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  ReplayUndo();
  return gPreviousFilter != nullptr ? gPreviousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

using SignalHandler = void (*)(int);
SignalHandler gPreviousAbort = SIG_DFL;
SignalHandler gPreviousSegv = SIG_DFL;

void OnFatalSignal(int sig) {
  ReplayUndo();
  SignalHandler previous = sig == SIGABRT ? gPreviousAbort : gPreviousSegv;
  std::signal(sig, previous == SIG_IGN ? SIG_DFL : previous);
  std::raise(sig);
}

// The exit, console-event and fault hooks live for the whole process.
void SetUpOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(ReplayUndo);
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    gPreviousFilter = ::SetUnhandledExceptionFilter(OnUnhandledException);
  });
}

// Fault handlers armed later (the entry's) are chained, not replaced: the
// previous handler is called after the console is restored.
void HookFatalSignals() {
  SignalHandler abortBefore = std::signal(SIGABRT, OnFatalSignal);
  if (abortBefore != OnFatalSignal && abortBefore != SIG_ERR) {
    gPreviousAbort = abortBefore;
  }
  SignalHandler segvBefore = std::signal(SIGSEGV, OnFatalSignal);
  if (segvBefore != OnFatalSignal && segvBefore != SIG_ERR) {
    gPreviousSegv = segvBefore;
  }
}

class WindowsConsoleTerminal final : public Terminal {
 public:
  WindowsConsoleTerminal() {
    SetUpOnce();
    wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  ~WindowsConsoleTerminal() override {
    Fini();
    for (HANDLE h : {in_, out_, wake_}) {
      if (h != nullptr && h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
      }
    }
  }

  common::Status Init() override {
    if (in_ == nullptr) {
      // The console itself, even when the standard streams are redirected.
      in_ = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      out_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      if (in_ == INVALID_HANDLE_VALUE || out_ == INVALID_HANDLE_VALUE) {
        DWORD err = ::GetLastError();
        for (HANDLE h : {in_, out_}) {
          if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
          }
        }
        in_ = out_ = nullptr;
        return common::Fail("cannot open the console (error {})", err);
      }
    }
    if (active_) {
      return common::Ok();
    }
    // The user's modes and code pages are read once, before our first change:
    // a child program run during Suspend may leave the console in any state,
    // and the final Fini must still give the user back the console they had.
    if (!haveOriginal_) {
      if (!::GetConsoleMode(in_, &original_.inMode) ||
          !::GetConsoleMode(out_, &original_.outMode)) {
        return common::Fail("cannot read the console mode (error {})", ::GetLastError());
      }
      original_.inCodePage = ::GetConsoleCP();
      original_.outCodePage = ::GetConsoleOutputCP();
      CONSOLE_SCREEN_BUFFER_INFO info{};
      original_.attributes =
          ::GetConsoleScreenBufferInfo(out_, &info)
              ? info.wAttributes
              : static_cast<WORD>(FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE);
      haveOriginal_ = true;
    }
    // Record the undo before changing anything.
    gUndo.in = in_;
    gUndo.out = out_;
    gUndo.inMode = original_.inMode;
    gUndo.outMode = original_.outMode;
    gUndo.inCodePage = original_.inCodePage;
    gUndo.outCodePage = original_.outCodePage;
    gUndo.attributes = original_.attributes;
    gUndo.screenEntered = false;
    gUndo.vt = true;
    gUndo.armed.store(true);
    HookFatalSignals();

    // Output: VT sequences, no automatic wrap-return so the last column can
    // be drawn.
    if (!::SetConsoleMode(out_, ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                                    DISABLE_NEWLINE_AUTO_RETURN) &&
        !::SetConsoleMode(out_, ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      DWORD err = ::GetLastError();
      ReplayUndo();
      return common::Fail("this console does not understand VT sequences (error {})", err);
    }
    // Input: records for keys and resizes; no line editing, no echo, and
    // Ctrl-C as a key rather than a signal; no mouse selection (quick edit).
    // (No ENABLE_PROCESSED_INPUT: Ctrl-C is a key record; no
    // ENABLE_VIRTUAL_TERMINAL_INPUT: see the top of the file.)
    if (!::SetConsoleMode(in_, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS)) {
      DWORD err = ::GetLastError();
      ReplayUndo();
      return common::Fail("cannot set the console input mode (error {})", err);
    }
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
    ::FlushConsoleInputBuffer(in_);
    gUndo.vt = ConsoleInterpretsVt(out_);
    fallback_.reset();
    if (!gUndo.vt) {
      ::SetConsoleMode(out_, ENABLE_PROCESSED_OUTPUT);
      fallback_ = std::make_unique<VtFallback>(out_, gUndo.attributes);
    }
    gUndo.screenEntered = true;
    // Best effort, as on POSIX: a console that cannot be written fails the
    // frames drawn next, which report it.
    (void)Write(kEnterSequence);
    size_ = GetSize();
    active_ = true;
    gCtrlCPending.store(false);
    gActiveWake.store(wake_);
    return common::Ok();
  }

  void Fini() override {
    if (!active_) {
      return;
    }
    active_ = false;
    gActiveWake.store(nullptr);
    ReplayUndo();
  }

  Size GetSize() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (out_ != nullptr && ::GetConsoleScreenBufferInfo(out_, &info)) {
      int cols = info.srWindow.Right - info.srWindow.Left + 1;
      int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
      if (cols > 0 && rows > 0) {
        return Size{cols, rows};
      }
    }
    return Size{80, 24};
  }

  common::Status Write(std::string_view bytes) override {
    if (out_ == nullptr) {
      return common::Fail("the console is not open");
    }
    if (fallback_) {
      fallback_->Write(bytes);
    } else {
      WriteUtf8(out_, bytes);
    }
    return common::Ok();
  }

  std::vector<Event> Poll(std::chrono::milliseconds timeout) override {
    std::vector<Event> out;
    HANDLE handles[2] = {in_, wake_};
    DWORD waitMs = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0));
    DWORD rc = ::WaitForMultipleObjects(2, handles, FALSE, waitMs);
    // Records are looked for after every wait, not only when the input
    // handle woke us: wine's console does not always signal the handle for
    // records made from an escape sequence of its Unix terminal.
    if (rc != WAIT_FAILED) {
      INPUT_RECORD records[128];
      DWORD got = 0;
      DWORD available = 0;
      if (::GetNumberOfConsoleInputEvents(in_, &available) && available > 0 &&
          ::ReadConsoleInputW(in_, records, 128, &got)) {
        for (DWORD i = 0; i < got; ++i) {
          const INPUT_RECORD& r = records[i];
          if (r.EventType == KEY_EVENT) {
            const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
            auto key = decoder_.Feed(ConsoleKeyRecord{k.bKeyDown != FALSE, k.wVirtualKeyCode,
                                                      static_cast<char16_t>(k.uChar.UnicodeChar),
                                                      k.dwControlKeyState});
            for (WORD n = 0; key && n < std::max<WORD>(k.wRepeatCount, 1); ++n) {
              out.push_back(Event::FromKey(*key));
            }
          }
          // WINDOW_BUFFER_SIZE_EVENT carries the buffer size, which can be
          // larger than the window: the size check below reads the window.
        }
      }
    } else {
      ::Sleep(50);  // the console went away: avoid a busy loop
    }
    if (gCtrlCPending.exchange(false)) {
      out.push_back(Event::FromKey(KeyEvent::Of(Key::kCtrlC)));
    }
    // Buffer-size events do not come for every window resize; compare sizes.
    // (wine 8's console in a Unix terminal does not follow that terminal's
    // size; only a resize made through the console API reaches us there.)
    Size now = GetSize();
    if (now != size_) {
      size_ = now;
      out.push_back(Event::Resize(now.cols, now.rows));
    }
    return out;
  }

  void Interrupt() override { ::SetEvent(wake_); }

 private:
  HANDLE in_ = nullptr;
  HANDLE out_ = nullptr;
  HANDLE wake_ = nullptr;
  bool active_ = false;
  struct Original {
    DWORD inMode = 0;
    DWORD outMode = 0;
    UINT inCodePage = 0;
    UINT outCodePage = 0;
    WORD attributes = 0;
  };
  Original original_;
  bool haveOriginal_ = false;
  Size size_;
  ConsoleKeyDecoder decoder_;
  std::unique_ptr<VtFallback> fallback_;
};

}  // namespace

std::unique_ptr<Terminal> NewConsoleTerminal() {
  return std::make_unique<WindowsConsoleTerminal>();
}

}  // namespace skerrymoor::tui
