// The Windows console backend: VT output in UTF-8 (Windows 10 and later),
// console input records turned into keys, buffer-size events and a size check
// on every poll for resizes, Ctrl-C read as a key. The console modes and code
// pages are recorded before they change, and the record is replayed by Fini,
// at exit, on a console close/logoff/shutdown event and on a fatal fault.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include "tui/terminal.h"
#include "tui/terminal_win32.h"
#include "tui/vt_fallback_win32.h"

namespace skerrymoor::tui {

namespace {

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

void WriteUtf8(HANDLE out, std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  int n = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  const wchar_t* p = wide.data();
  DWORD left = static_cast<DWORD>(wide.size());
  while (left > 0) {
    DWORD wrote = 0;
    if (!::WriteConsoleW(out, p, std::min<DWORD>(left, 16384), &wrote, nullptr) || wrote == 0) {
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
  if (!::GetConsoleScreenBufferInfo(out, &after)) {
    return true;
  }
  return after.dwCursorPosition.X == home.X + 2 && after.dwCursorPosition.Y == home.Y + 1;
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

BOOL WINAPI OnConsoleControl(DWORD type) {
  // Ctrl-C does not arrive here while the screen is ours (it is a key then);
  // closing the window, logging off and shutting down do.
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
      in_ = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
      out_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      if (in_ == INVALID_HANDLE_VALUE || out_ == INVALID_HANDLE_VALUE) {
        in_ = out_ = nullptr;
        return common::Fail("cannot open the console (error {})", ::GetLastError());
      }
    }
    DWORD inMode = 0, outMode = 0;
    if (!::GetConsoleMode(in_, &inMode) || !::GetConsoleMode(out_, &outMode)) {
      return common::Fail("cannot read the console mode (error {})", ::GetLastError());
    }
    // Record the undo before changing anything.
    gUndo.in = in_;
    gUndo.out = out_;
    gUndo.inMode = inMode;
    gUndo.outMode = outMode;
    gUndo.inCodePage = ::GetConsoleCP();
    gUndo.outCodePage = ::GetConsoleOutputCP();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    gUndo.attributes = ::GetConsoleScreenBufferInfo(out_, &info)
                           ? info.wAttributes
                           : static_cast<WORD>(FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE);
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
    ::SetConsoleMode(in_, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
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
    Write(kEnterSequence);
    size_ = GetSize();
    active_ = true;
    return common::Ok();
  }

  void Fini() override {
    if (!active_) {
      return;
    }
    active_ = false;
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
    DWORD rc = ::WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(timeout.count()));
    if (rc == WAIT_OBJECT_0) {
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
        }
      }
    } else if (rc == WAIT_FAILED) {
      ::Sleep(50);  // the console went away: avoid a busy loop
    }
    // Buffer-size events do not come for every window resize; compare sizes.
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
  Size size_;
  ConsoleKeyDecoder decoder_;
  std::unique_ptr<VtFallback> fallback_;
};

}  // namespace

std::optional<KeyEvent> ConsoleKeyDecoder::Feed(const ConsoleKeyRecord& r) {
  if (!r.keyDown) {
    // Alt+numpad entry delivers its character on the key-up of Alt.
    if (r.virtualKey == VK_MENU && r.ch != 0) {
      return KeyEvent::Rune(r.ch);
    }
    return std::nullopt;
  }
  const bool ctrl = (r.controlState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  const bool alt = (r.controlState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  const bool shift = (r.controlState & SHIFT_PRESSED) != 0;
  // AltGr is reported as Ctrl+Alt with a character: that is a plain character.
  const bool altGr = ctrl && alt && r.ch >= 0x20;
  uint8_t mods = kModNone;
  if (shift) mods |= kModShift;
  if (alt && !altGr) mods |= kModAlt;
  if (ctrl && !altGr) mods |= kModCtrl;

  switch (r.virtualKey) {
    case VK_UP: return KeyEvent::Of(Key::kUp, mods);
    case VK_DOWN: return KeyEvent::Of(Key::kDown, mods);
    case VK_LEFT: return KeyEvent::Of(Key::kLeft, mods);
    case VK_RIGHT: return KeyEvent::Of(Key::kRight, mods);
    case VK_HOME: return KeyEvent::Of(Key::kHome, mods);
    case VK_END: return KeyEvent::Of(Key::kEnd, mods);
    case VK_PRIOR: return KeyEvent::Of(Key::kPgUp, mods);
    case VK_NEXT: return KeyEvent::Of(Key::kPgDn, mods);
    case VK_INSERT: return KeyEvent::Of(Key::kInsert, mods);
    case VK_DELETE: return KeyEvent::Of(Key::kDelete, mods);
    case VK_ESCAPE: return KeyEvent::Of(Key::kEsc, mods & ~kModShift);
    case VK_RETURN: return KeyEvent::Of(Key::kEnter, mods & kModAlt);
    case VK_BACK: return KeyEvent::Of(Key::kBackspace, mods & kModAlt);
    case VK_TAB: return shift ? KeyEvent::Of(Key::kBacktab) : KeyEvent::Of(Key::kTab, mods & kModAlt);
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return std::nullopt;  // modifiers alone are not keys
    default:
      break;
  }
  if (r.virtualKey >= VK_F1 && r.virtualKey <= VK_F12) {
    return KeyEvent::Of(static_cast<Key>(static_cast<int>(Key::kF1) + (r.virtualKey - VK_F1)), mods);
  }
  char16_t c = r.ch;
  if (c >= 0xD800 && c <= 0xDBFF) {
    highSurrogate_ = c;  // the low half follows in the next record
    return std::nullopt;
  }
  char32_t rune = c;
  if (c >= 0xDC00 && c <= 0xDFFF) {
    if (highSurrogate_ == 0) {
      return std::nullopt;
    }
    rune = 0x10000 + ((static_cast<char32_t>(highSurrogate_) - 0xD800) << 10) + (c - 0xDC00);
    highSurrogate_ = 0;
  }
  if (ctrl && !altGr) {
    // Ctrl+letter: the record carries the control character (Ctrl-C is 3).
    char32_t letter = 0;
    if (rune >= 1 && rune <= 26) {
      letter = rune;
    } else if (r.virtualKey >= 'A' && r.virtualKey <= 'Z') {
      letter = static_cast<char32_t>(r.virtualKey - 'A' + 1);
    }
    if (letter != 0) {
      return KeyEvent::Of(static_cast<Key>(static_cast<int>(Key::kCtrlA) + (letter - 1)),
                          alt ? kModAlt : kModNone);
    }
    if (r.virtualKey == VK_SPACE || rune == 0) {
      return r.virtualKey == VK_SPACE ? std::optional(KeyEvent::Of(Key::kCtrlSpace)) : std::nullopt;
    }
  }
  if (rune == 0x1b) {
    return KeyEvent::Of(Key::kEsc);
  }
  if (rune < 0x20 || rune == 0x7f) {
    return std::nullopt;
  }
  // A printable character: Shift is already in the character itself.
  return KeyEvent::Rune(rune, (alt && !altGr) ? kModAlt : kModNone);
}

std::unique_ptr<Terminal> NewConsoleTerminal() { return std::make_unique<WindowsConsoleTerminal>(); }

}  // namespace skerrymoor::tui
