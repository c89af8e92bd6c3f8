/*
 * An in-memory terminal for tests: bytes written to it are interpreted into a Buffer screen with a
 * cursor and a current style, and the test posts input as key events, raw bytes or resizes. Every
 * public method holds mu_, so a test thread can post and inspect while another thread calls Poll
 * and Write. The condition variable wakes Poll when input arrives or Interrupt is called, and
 * wakes WaitForInterrupts on each Interrupt. Raw bytes are parsed into keys by an InputParser only
 * when Poll runs.
 */
#include "tui/fake_terminal.h"

#include <algorithm>
#include <charconv>

#include "tui/text.h"

namespace skerrymoor::tui {

FakeTerminal::FakeTerminal(int cols, int rows) { screen_.Resize(cols, rows); }

common::Status FakeTerminal::Init() {
  std::lock_guard lock(mu_);
  active_ = true;
  ++initCount_;
  return common::Ok();
}

void FakeTerminal::Fini() {
  std::lock_guard lock(mu_);
  active_ = false;
}

Size FakeTerminal::GetSize() {
  std::lock_guard lock(mu_);
  return Size{screen_.Width(), screen_.Height()};
}

common::Status FakeTerminal::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  bytesWritten_ += bytes.size();
  ++writeCount_;
  lastWrite_ = std::string(bytes);
  Interpret(bytes);
  return common::Ok();
}

// Waits up to the timeout, then returns posted events first, then keys parsed from posted bytes,
// and last whatever the parser releases when told kEscDelayMs have passed.
std::vector<Event> FakeTerminal::Poll(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout,
               [&] { return !events_.empty() || interrupted_ || !rawInput_.empty(); });
  // An Interrupt made before Poll is called still ends that Poll's wait at once; the flag is then
  // cleared.
  interrupted_ = false;
  std::vector<Event> out(events_.begin(), events_.end());
  events_.clear();
  if (!rawInput_.empty()) {
    for (const KeyEvent& k : parser_.Feed(rawInput_)) {
      out.push_back(Event::FromKey(k));
    }
    rawInput_.clear();
  }
  for (const KeyEvent& k : parser_.Elapsed(InputParser::kEscDelayMs)) {
    out.push_back(Event::FromKey(k));
  }
  return out;
}

void FakeTerminal::Interrupt() {
  std::lock_guard lock(mu_);
  interrupted_ = true;
  ++interruptCount_;
  cv_.notify_all();
}

size_t FakeTerminal::InterruptCount() {
  std::lock_guard lock(mu_);
  return interruptCount_;
}

// n counts every Interrupt since construction, not only new ones, and there is no timeout.
void FakeTerminal::WaitForInterrupts(size_t n) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return interruptCount_ >= n; });
}

void FakeTerminal::PostKey(KeyEvent key) {
  std::lock_guard lock(mu_);
  events_.push_back(Event::FromKey(key));
  cv_.notify_all();
}

void FakeTerminal::PostBytes(std::string_view bytes) {
  std::lock_guard lock(mu_);
  rawInput_.append(bytes);
  cv_.notify_all();
}

void FakeTerminal::PostResize(int cols, int rows) {
  std::lock_guard lock(mu_);
  screen_.Resize(cols, rows);
  // The resize applies to the screen and homes the cursor at once, before the event is polled.
  curX_ = curY_ = 0;
  events_.push_back(Event::Resize(cols, rows));
  cv_.notify_all();
}

std::string FakeTerminal::Dump() {
  std::lock_guard lock(mu_);
  return screen_.Dump();
}

std::string FakeTerminal::DumpStyled() {
  std::lock_guard lock(mu_);
  return screen_.DumpStyled();
}

Cell FakeTerminal::CellAt(int x, int y) {
  std::lock_guard lock(mu_);
  return screen_.At(x, y);
}

bool FakeTerminal::Active() {
  std::lock_guard lock(mu_);
  return active_;
}

bool FakeTerminal::CursorHidden() {
  std::lock_guard lock(mu_);
  return cursorHidden_;
}

bool FakeTerminal::AlternateScreen() {
  std::lock_guard lock(mu_);
  return altScreen_;
}

size_t FakeTerminal::BytesWritten() {
  std::lock_guard lock(mu_);
  return bytesWritten_;
}

size_t FakeTerminal::WriteCount() {
  std::lock_guard lock(mu_);
  return writeCount_;
}

std::string FakeTerminal::LastWrite() {
  std::lock_guard lock(mu_);
  return lastWrite_;
}

int FakeTerminal::InitCount() {
  std::lock_guard lock(mu_);
  return initCount_;
}

void FakeTerminal::ApplyCsi(std::string_view params, char final) {
  bool priv = !params.empty() && params[0] == '?';
  if (priv) {
    params.remove_prefix(1);
  }
  std::vector<int> nums;
  size_t start = 0;
  // The <= keeps a trailing empty field. Fields that do not parse stay 0, so "1;;5" gives 1, 0, 5,
  // and no parameters give a single 0.
  while (start <= params.size()) {
    size_t end = params.find(';', start);
    if (end == std::string_view::npos) {
      end = params.size();
    }
    int v = 0;
    std::from_chars(params.data() + start, params.data() + end, v);
    nums.push_back(v);
    start = end + 1;
  }
  if (priv) {
    // Private modes: ?25 toggles cursor visibility and ?1049 the alternate screen; 'h' sets them
    // and any other final byte resets them.
    bool on = final == 'h';
    for (int n : nums) {
      if (n == 25) {
        cursorHidden_ = !on;
      } else if (n == 1049) {
        altScreen_ = on;
      }
    }
    return;
  }
  switch (final) {
    case 'H':
      // Parameters are 1-based, with 0 or missing meaning 1: "5;10H" puts the cursor at column 9,
      // row 4, with no clamping to the screen.
      curY_ = (nums.size() > 0 && nums[0] > 0 ? nums[0] : 1) - 1;
      curX_ = (nums.size() > 1 && nums[1] > 0 ? nums[1] : 1) - 1;
      break;
    case 'J':
      // Only the whole-screen erase (2J) is applied, filled with the current style.
      if (!nums.empty() && nums[0] == 2) {
        screen_.Clear(style_);
      }
      break;
    case 'm':
      for (size_t i = 0; i < nums.size(); ++i) {
        int n = nums[i];
        if (n == 0) {
          style_ = Style{};
        } else if (n == 1) {
          style_.attrs |= kAttrBold;
        } else if (n == 2) {
          style_.attrs |= kAttrDim;
        } else if (n == 3) {
          style_.attrs |= kAttrItalic;
        } else if (n == 4) {
          style_.attrs |= kAttrUnderline;
        } else if (n == 5) {
          style_.attrs |= kAttrBlink;
        } else if (n == 7) {
          style_.attrs |= kAttrReverse;
        } else if (n == 9) {
          style_.attrs |= kAttrStrike;
        } else if (n >= 30 && n <= 37) {
          style_.fg = Color::Standard(n - 30);
        } else if (n >= 90 && n <= 97) {
          style_.fg = Color::Standard(n - 90 + 8);
        } else if (n >= 40 && n <= 47) {
          style_.bg = Color::Standard(n - 40);
        } else if (n >= 100 && n <= 107) {
          style_.bg = Color::Standard(n - 100 + 8);
        } else if (n == 39) {
          style_.fg = Color::Default();
        } else if (n == 49) {
          style_.bg = Color::Default();
        } else if ((n == 38 || n == 48) && i + 4 < nums.size() && nums[i + 1] == 2) {
          Color c = Color::Rgb(nums[i + 2], nums[i + 3], nums[i + 4]);
          (n == 38 ? style_.fg : style_.bg) = c;
          i += 4;
        }
      }
      break;
    default:
      break;
  }
}

void FakeTerminal::Interpret(std::string_view bytes) {
  // pendingOutput_ holds an escape sequence cut off at the end of the previous write, so a
  // sequence split across writes is still applied.
  std::string data = pendingOutput_ + std::string(bytes);
  pendingOutput_.clear();
  size_t i = 0;
  while (i < data.size()) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    if (b == 0x1B) {
      if (i + 1 >= data.size()) {
        pendingOutput_ = data.substr(i);
        return;
      }
      if (data[i + 1] != '[') {
        // A two-byte escape other than CSI is skipped whole.
        i += 2;
        continue;
      }
      size_t j = i + 2;
      // Parameter and intermediate bytes run from 0x20 to 0x3F; the first byte outside that range
      // is taken as the final byte.
      while (j < data.size() && static_cast<unsigned char>(data[j]) >= 0x20 &&
             static_cast<unsigned char>(data[j]) <= 0x3F) {
        ++j;
      }
      if (j >= data.size()) {
        pendingOutput_ = data.substr(i);
        return;
      }
      ApplyCsi(std::string_view(data).substr(i + 2, j - i - 2), data[j]);
      i = j + 1;
      continue;
    }
    size_t pos = i;
    char32_t r = DecodeRune(data, pos);
    i = pos;
    if (r == '\r') {
      curX_ = 0;
    } else if (r == '\n') {
      // A line feed stops at the last row; nothing scrolls.
      curY_ = std::min(curY_ + 1, screen_.Height() - 1);
    } else if (!IsControl(r)) {
      // Runes past the right edge are dropped, not wrapped, and the cursor advances by SetRune's
      // return value.
      if (curX_ < screen_.Width() && curY_ < screen_.Height()) {
        curX_ += screen_.SetRune(curX_, curY_, r, style_);
      }
    }
  }
}

}  // namespace skerrymoor::tui
