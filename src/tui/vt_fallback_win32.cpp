/*
 * Applies a VT byte stream with classic console calls. Write splits the bytes into text runs,
 * converted from UTF-8 to UTF-16, and escape sequences; CSI sequences go to Csi, which moves the
 * tracked cursor x_, y_, erases through Fill, or hands SGR to Sgr. Text and Fill draw relative to
 * the visible window, using the colours Attributes builds from fg_, bg_, bold_ and reverse_. A
 * sequence or character cut off at the end of a write waits in pending_.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "tui/vt_fallback_win32.h"

#include <windows.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace skerrymoor::tui {

namespace {

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white)
// to console bits (blue 1, green 2, red 4, intensity 8).
int AnsiToConsole(int ansi) {
  // Swaps bits 0 and 2 of the index, since ANSI puts red first and the console puts blue first.
  // ANSI 1 (red) gives 4, and ANSI 9 gives 4 | 8 = 12.
  int base = ansi & 7;
  int bits = ((base & 1) << 2) | (base & 2) | ((base & 4) >> 2);
  return bits | (ansi >= 8 ? 8 : 0);
}

// The nearest of the 16 standard colours, as an ANSI index.
int NearestAnsi(int r, int g, int b) {
  static constexpr int kPalette[16][3] = {
      {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
      {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
      {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
  // Uses squared RGB distance. On a tie the lower index stays, since only a strictly smaller
  // distance replaces it.
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < 16; ++i) {
    long dr = r - kPalette[i][0], dg = g - kPalette[i][1], db = b - kPalette[i][2];
    long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

// 0-15 pass through; 16-231 form a 6x6x6 cube with levels 0, 95, 135, 175, 215, 255; the rest are
// greys from 8 in steps of 10. For 196: 180 gives cube indices 5, 0, 0, so (255, 0, 0), whose
// nearest ANSI colour is 9.
int Xterm256ToAnsi(int n) {
  if (n < 16) {
    return n;
  }
  if (n < 232) {
    n -= 16;
    auto level = [](int v) { return v == 0 ? 0 : 55 + v * 40; };
    return NearestAnsi(level(n / 36), level((n / 6) % 6), level(n % 6));
  }
  int grey = 8 + (n - 232) * 10;
  return NearestAnsi(grey, grey, grey);
}

// Splits at ';' and ':' alike, and a field from_chars cannot read stays -1. An empty string gives
// one -1, and "1;" gives 1 and -1, which callers read as defaults.
std::vector<int> Params(std::string_view text) {
  std::vector<int> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(";:", start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    int v = -1;
    std::from_chars(text.data() + start, text.data() + end, v);
    out.push_back(v);
    start = end + 1;
  }
  return out;
}

struct Window {
  int left = 0, top = 0, cols = 80, rows = 24;
};

// Falls back to 80 by 24 at the origin when the buffer info cannot be read. The srWindow bounds
// are inclusive, hence the +1.
Window VisibleWindow(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  Window w;
  if (::GetConsoleScreenBufferInfo(console, &info)) {
    w.left = info.srWindow.Left;
    w.top = info.srWindow.Top;
    w.cols = info.srWindow.Right - info.srWindow.Left + 1;
    w.rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  }
  return w;
}

}  // namespace

VtFallback::VtFallback(void* console, uint16_t defaultAttributes)
    : console_(console), defaultAttributes_(defaultAttributes) {}

uint16_t VtFallback::Attributes() const {
  // A negative fg_ or bg_ takes that nibble from the console's original attributes. Bold adds
  // intensity before the swap, so under reverse the bright colour becomes the background.
  int fg = fg_ >= 0 ? fg_ : (defaultAttributes_ & 0x0F);
  int bg = bg_ >= 0 ? bg_ : ((defaultAttributes_ >> 4) & 0x0F);
  if (bold_) {
    fg |= FOREGROUND_INTENSITY;
  }
  if (reverse_) {
    std::swap(fg, bg);
  }
  return static_cast<uint16_t>(fg | (bg << 4));
}

void VtFallback::Fill(int x, int y, int count) {
  Window w = VisibleWindow(console_);
  if (count <= 0) {
    return;
  }
  COORD at{static_cast<SHORT>(w.left + x), static_cast<SHORT>(w.top + y)};
  DWORD done = 0;
  ::FillConsoleOutputCharacterW(console_, L' ', static_cast<DWORD>(count), at, &done);
  ::FillConsoleOutputAttribute(console_, Attributes(), static_cast<DWORD>(count), at, &done);
}

void VtFallback::Text(std::u16string_view run) {
  // The calls write at a position and never scroll, so the last column and
  // row can be drawn.
  size_t start = 0;
  // The loop runs once past the end so the last chunk is written too. Each chunk between carriage
  // returns, newlines and backspaces is written at the cursor, which then advances by its count of
  // UTF-16 units.
  for (size_t i = 0; i <= run.size(); ++i) {
    bool control = i < run.size() && (run[i] == u'\r' || run[i] == u'\n' || run[i] == u'\b');
    if (i == run.size() || control) {
      if (i > start) {
        Window w = VisibleWindow(console_);
        COORD at{static_cast<SHORT>(w.left + x_), static_cast<SHORT>(w.top + y_)};
        DWORD done = 0;
        DWORD n = static_cast<DWORD>(i - start);
        ::WriteConsoleOutputCharacterW(
            console_, reinterpret_cast<const wchar_t*>(run.data() + start), n, at, &done);
        ::FillConsoleOutputAttribute(console_, Attributes(), n, at, &done);
        x_ += static_cast<int>(n);
      }
      if (control) {
        if (run[i] == u'\r') {
          x_ = 0;
        }
        if (run[i] == u'\n') {
          ++y_;
        }
        if (run[i] == u'\b' && x_ > 0) {
          --x_;
        }
      }
      start = i + 1;
    }
  }
}

void VtFallback::Sgr(std::string_view text) {
  std::vector<int> p = Params(text);
  for (size_t i = 0; i < p.size(); ++i) {
    // A missing or unreadable parameter counts as 0, so ESC[m resets everything.
    int v = p[i] < 0 ? 0 : p[i];
    if (v == 0) {
      fg_ = bg_ = -1;
      bold_ = reverse_ = false;
    } else if (v == 1) {
      bold_ = true;
    } else if (v == 22) {
      bold_ = false;
    } else if (v == 7) {
      reverse_ = true;
    } else if (v == 27) {
      reverse_ = false;
    } else if (v >= 30 && v <= 37) {
      fg_ = AnsiToConsole(v - 30);
    } else if (v >= 90 && v <= 97) {
      fg_ = AnsiToConsole(v - 90 + 8);
    } else if (v == 39) {
      fg_ = -1;
    } else if (v >= 40 && v <= 47) {
      bg_ = AnsiToConsole(v - 40);
    } else if (v >= 100 && v <= 107) {
      bg_ = AnsiToConsole(v - 100 + 8);
    } else if (v == 49) {
      bg_ = -1;
    } else if ((v == 38 || v == 48) && i + 1 < p.size()) {
      int color = -1;
      if (p[i + 1] == 5 && i + 2 < p.size()) {
        color = AnsiToConsole(Xterm256ToAnsi(std::max(p[i + 2], 0)));
        i += 2;
      } else if (p[i + 1] == 2 && i + 4 < p.size()) {
        color = AnsiToConsole(
            NearestAnsi(std::max(p[i + 2], 0), std::max(p[i + 3], 0), std::max(p[i + 4], 0)));
        i += 4;
      }
      if (color >= 0) {
        (v == 38 ? fg_ : bg_) = color;
      }
    }
  }
}

void VtFallback::Csi(std::string_view params, char final, bool privateMode) {
  std::vector<int> p = Params(params);
  // Zero or missing counts give the fallback, so ESC[0A moves one row just as ESC[A does.
  auto arg = [&](size_t i, int fallback) { return i < p.size() && p[i] > 0 ? p[i] : fallback; };
  Window w = VisibleWindow(console_);
  switch (final) {
    case 'H':
    case 'f':
      y_ = arg(0, 1) - 1;
      x_ = arg(1, 1) - 1;
      break;
    case 'A':
      y_ -= arg(0, 1);
      break;
    case 'B':
      y_ += arg(0, 1);
      break;
    case 'C':
      x_ += arg(0, 1);
      break;
    case 'D':
      x_ -= arg(0, 1);
      break;
    case 'G':
      x_ = arg(0, 1) - 1;
      break;
    case 'm':
      Sgr(params);
      break;
    case 'J': {
      // Modes 2 and 3 blank every row of the window. Mode 0 blanks from the cursor to the end of
      // its row, then every row below.
      int mode = p.empty() || p[0] < 0 ? 0 : p[0];
      if (mode == 2 || mode == 3) {
        for (int row = 0; row < w.rows; ++row) {
          Fill(0, row, w.cols);
        }
      } else if (mode == 0) {
        Fill(x_, y_, w.cols - x_);
        for (int row = y_ + 1; row < w.rows; ++row) {
          Fill(0, row, w.cols);
        }
      }
      break;
    }
    case 'K': {
      int mode = p.empty() || p[0] < 0 ? 0 : p[0];
      if (mode == 0) {
        Fill(x_, y_, w.cols - x_);
      }
      if (mode == 1) {
        // Mode 1 blanks from column 0 through the cursor cell, hence x_ + 1.
        Fill(0, y_, x_ + 1);
      }
      if (mode == 2) {
        Fill(0, y_, w.cols);
      }
      break;
    }
    case 'h':
    case 'l':
      if (privateMode && arg(0, 0) == 25) {
        CONSOLE_CURSOR_INFO info{};
        if (::GetConsoleCursorInfo(console_, &info)) {
          info.bVisible = final == 'h';
          ::SetConsoleCursorInfo(console_, &info);
        }
      } else if (privateMode && arg(0, 0) == 1049 && final == 'l') {
        // No second screen here: leave a clean one behind.
        fg_ = bg_ = -1;
        bold_ = reverse_ = false;
        // The attributes are reset first, so these rows are blanked in the console's original
        // colours.
        for (int row = 0; row < w.rows; ++row) {
          Fill(0, row, w.cols);
        }
        x_ = y_ = 0;
      }
      break;
    default:
      break;
  }
  // Every sequence ends by clamping the cursor into the window and moving the console cursor
  // there. This keeps relative moves on screen.
  x_ = std::clamp(x_, 0, std::max(w.cols - 1, 0));
  y_ = std::clamp(y_, 0, std::max(w.rows - 1, 0));
  COORD at{static_cast<SHORT>(w.left + x_), static_cast<SHORT>(w.top + y_)};
  ::SetConsoleCursorPosition(console_, at);
}

void VtFallback::Write(std::string_view bytes) {
  // Bytes kept from the previous call come first, so a sequence or character split across writes
  // is handled whole.
  std::string data = pending_ + std::string(bytes);
  pending_.clear();
  std::u16string run;
  size_t i = 0;
  auto flushRun = [&] {
    Text(run);
    run.clear();
  };
  while (i < data.size()) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == 0x1b) {
      if (i + 1 >= data.size()) {
        pending_ = data.substr(i);
        break;
      }
      char kind = data[i + 1];
      if (kind == '[') {
        size_t j = i + 2;
        // Skips parameter and intermediate bytes up to a final byte in 0x40-0x7E. Without a final
        // byte the sequence is unfinished and is kept for the next write.
        while (j < data.size() && !(data[j] >= 0x40 && data[j] <= 0x7e)) {
          ++j;
        }
        if (j >= data.size()) {
          pending_ = data.substr(i);
          break;
        }
        // Text before the sequence is drawn first, at the cursor as it stood before the sequence
        // moves it.
        flushRun();
        std::string_view params(data.data() + i + 2, j - i - 2);
        bool privateMode = !params.empty() && params.front() == '?';
        if (privateMode) {
          params.remove_prefix(1);
        }
        Csi(params, data[j], privateMode);
        i = j + 1;
      } else if (kind == ']') {
        // OSC (window title): up to BEL or ESC backslash, ignored.
        size_t bel = data.find('\a', i);
        size_t st = data.find("\x1b\\", i + 2);
        size_t end = std::min(bel == std::string::npos ? data.size() : bel + 1,
                              st == std::string::npos ? data.size() : st + 2);
        if (bel == std::string::npos && st == std::string::npos) {
          pending_ = data.substr(i);
          break;
        }
        i = end;
      } else {
        i += 2;  // other two-byte escapes: ignored
      }
      continue;
    }
    // UTF-8 to UTF-16, keeping an incomplete character for the next write.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A lead byte with too few bytes after it waits for the next write. Stray continuation bytes
    // and invalid lead bytes take length 1 and pass through as their own code unit.
    if (i + static_cast<size_t>(len) > data.size()) {
      pending_ = data.substr(i);
      break;
    }
    // The mask 0x7f >> len keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
    // three and 0x07 for four.
    char32_t cp = len == 1 ? c : (c & (0x7f >> len));
    for (int k = 1; k < len; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(data[i + static_cast<size_t>(k)]) & 0x3f);
    }
    // A code point above U+FFFF becomes a surrogate pair. U+1F600 less 0x10000 is 0xF600, which
    // gives 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      run += static_cast<char16_t>(0xD800 + (cp >> 10));
      run += static_cast<char16_t>(0xDC00 + (cp & 0x3ff));
    } else {
      run += static_cast<char16_t>(cp);
    }
    i += static_cast<size_t>(len);
  }
  flushRun();
}

}  // namespace skerrymoor::tui
