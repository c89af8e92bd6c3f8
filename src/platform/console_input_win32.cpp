#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/console_input.h"
#include "platform/wide_win32.h"

namespace skerrymoor::platform {

namespace {

DWORD MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<DWORD>(std::max<long long>(left.count(), 0));
}

// Hands out bytes kept from an earlier read.
size_t TakeKept(std::string& kept, std::span<char> into) {
  size_t n = std::min(kept.size(), into.size());
  std::memcpy(into.data(), kept.data(), n);
  kept.erase(0, n);
  return n;
}

// A console in its line mode: each read ends at Enter. What is typed (or
// pasted) after that line waits in the console's input as key events, which
// Wait looks at without taking them.
class ConsoleSource final : public InputSource {
 public:
  explicit ConsoleSource(HANDLE h) : h_(h) {}

  bool Wait(std::chrono::milliseconds timeout) override {
    if (!kept_.empty()) {
      return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      DWORD waited = ::WaitForSingleObject(h_, MillisecondsLeft(deadline));
      if (waited == WAIT_TIMEOUT) {
        return false;
      }
      if (waited != WAIT_OBJECT_0) {
        return true;  // Read reports the failure
      }
      INPUT_RECORD records[64];
      DWORD n = 0;
      if (!::PeekConsoleInputW(h_, records, 64, &n)) {
        return true;
      }
      for (DWORD i = 0; i < n; ++i) {
        const INPUT_RECORD& r = records[i];
        if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown &&
            r.Event.KeyEvent.uChar.UnicodeChar != 0) {
          return true;
        }
      }
      // Key releases, modifier keys, focus, mouse and size events: a line
      // read passes over them; drop them so they do not end every wait.
      if (n > 0) {
        (void)::ReadConsoleInputW(h_, records, n, &n);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
    }
  }

  common::Result<size_t> Read(std::span<char> into) override {
    while (kept_.empty()) {
      wchar_t buffer[4096];
      DWORD got = 0;
      if (!::ReadConsoleW(h_, buffer, 4096, &got, nullptr)) {
        return common::Fail("read error: {}", win32::LastErrorText());
      }
      if (got == 0) {
        return size_t{0};
      }
      std::wstring text = std::move(surrogate_);
      surrogate_.clear();
      text.append(buffer, got);
      // Ctrl+Z at the start of a line is the end of input, as in the C
      // runtime's text mode; the console goes on after it (like Ctrl+D on a
      // terminal), so later reads wait for more.
      if (atLineStart_ && text.front() == L'\x1a') {
        return size_t{0};
      }
      if (text.back() >= 0xD800 && text.back() <= 0xDBFF) {
        surrogate_ = text.back();  // its other half comes with the next read
        text.pop_back();
      }
      std::string bytes = heldCR_ ? "\r" : "";
      heldCR_ = false;
      bytes += win32::Narrow(text);
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
          if (i + 1 == bytes.size()) {
            heldCR_ = true;  // its "\n" is the next read's first character
            break;
          }
          if (bytes[i + 1] == '\n') {
            continue;  // the console's line end is one "\n"
          }
        }
        kept_.push_back(bytes[i]);
      }
      if (!kept_.empty()) {
        atLineStart_ = kept_.back() == '\n';
      }
    }
    return TakeKept(kept_, into);
  }

 private:
  HANDLE h_;
  std::string kept_;
  std::wstring surrogate_;
  bool heldCR_ = false;
  bool atLineStart_ = true;
};

// A pipe (also the console of mintty-like terminals) or a file. Only a pipe
// can make a reader wait; a file or the null device has its bytes, or its
// end, at once.
class HandleSource final : public InputSource {
 public:
  HandleSource(HANDLE h, bool owned) : h_(h), owned_(owned) {
    isPipe_ = h_ != nullptr && h_ != INVALID_HANDLE_VALUE && ::GetFileType(h_) == FILE_TYPE_PIPE;
  }
  ~HandleSource() override {
    if (owned_) {
      ::CloseHandle(h_);
    }
  }
  HandleSource(const HandleSource&) = delete;
  HandleSource& operator=(const HandleSource&) = delete;

  bool Wait(std::chrono::milliseconds timeout) override {
    if (!isPipe_) {
      return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      DWORD avail = 0;
      if (!::PeekNamedPipe(h_, nullptr, 0, nullptr, &avail, nullptr) || avail > 0) {
        return true;  // bytes, or a closed pipe whose end Read reports
      }
      DWORD left = MillisecondsLeft(deadline);
      if (left == 0) {
        return false;
      }
      ::Sleep(std::min<DWORD>(left, 10));
    }
  }

  common::Result<size_t> Read(std::span<char> into) override {
    if (h_ == nullptr || h_ == INVALID_HANDLE_VALUE) {
      return size_t{0};
    }
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(into.size(), 1u << 20));
    if (!::ReadFile(h_, into.data(), want, &got, nullptr)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) {
        return size_t{0};
      }
      return common::Fail("read error: {}", win32::ErrorText(err));
    }
    return static_cast<size_t>(got);
  }

 private:
  HANDLE h_;
  bool owned_;
  bool isPipe_ = false;
};

class HandleWriter final : public InputPipeWriter {
 public:
  explicit HandleWriter(HANDLE h) : h_(h) {}
  ~HandleWriter() override { Close(); }
  HandleWriter(const HandleWriter&) = delete;
  HandleWriter& operator=(const HandleWriter&) = delete;

  bool Write(std::string_view bytes) override {
    while (!bytes.empty() && h_ != nullptr) {
      DWORD wrote = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
      if (!::WriteFile(h_, bytes.data(), want, &wrote, nullptr) || wrote == 0) {
        return false;
      }
      bytes.remove_prefix(wrote);
    }
    return bytes.empty();
  }
  void Close() override {
    if (h_ != nullptr) {
      ::CloseHandle(h_);
      h_ = nullptr;
    }
  }

 private:
  HANDLE h_;
};

}  // namespace

std::unique_ptr<InputSource> StandardInput() {
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR &&
      ::GetConsoleMode(h, &mode)) {
    return std::make_unique<ConsoleSource>(h);
  }
  return std::make_unique<HandleSource>(h, /*owned=*/false);
}

common::Result<InputPipe> OpenInputPipe() {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
    return common::Fail("cannot make a pipe: {}", win32::LastErrorText());
  }
  InputPipe pipe;
  pipe.source = std::make_unique<HandleSource>(readEnd, /*owned=*/true);
  pipe.writer = std::make_unique<HandleWriter>(writeEnd);
  return pipe;
}

}  // namespace skerrymoor::platform
