/*
 * Converts raw terminal bytes into KeyEvents. Feed appends to buffer_ and parses with waiting
 * allowed. Parse consumes whole keys from the front and stops at anything that may still be
 * incomplete: a lone ESC, an open CSI, or a partial UTF-8 rune. It erases only the bytes it used,
 * so the rest is retried on the next call. Elapsed accumulates quiet time and, once kEscDelayMs is
 * reached, parses with flush so the held bytes are decoded as they stand. The helpers map control
 * bytes, CSI parameters and final letters to keys, and KeyName formats an event back into text.
 */
#include "tui/input_parser.h"

#include <fmt/format.h>

#include "tui/text.h"

namespace skerrymoor::tui {
namespace {

// Length of the UTF-8 sequence that starts with `b` (1 for anything invalid,
// which then decodes to U+FFFD).
size_t Utf8Length(unsigned char b) {
  // Tests the lead-byte patterns 110xxxxx, 1110xxxx and 11110xxx; for example, 0xE2 & 0xF0 is
  // 0xE0, which gives 3.
  if ((b & 0xE0) == 0xC0) {
    return 2;
  }
  if ((b & 0xF0) == 0xE0) {
    return 3;
  }
  if ((b & 0xF8) == 0xF0) {
    return 4;
  }
  return 1;
}

// A single control byte as a key; kNone for the ones we drop.
KeyEvent ControlKey(unsigned char b) {
  switch (b) {
    // These bytes are matched before the Ctrl-letter range, so 0x09 is Tab rather than Ctrl+I,
    // 0x0A and 0x0D are Enter, and 0x08 is Backspace.
    case 0x00:
      return KeyEvent::Of(Key::kCtrlSpace);
    case 0x09:
      return KeyEvent::Of(Key::kTab);
    case 0x0A:
    case 0x0D:
      return KeyEvent::Of(Key::kEnter);
    case 0x08:
    case 0x7F:
      return KeyEvent::Of(Key::kBackspace);
    case 0x1B:
      return KeyEvent::Of(Key::kEsc);
    default:
      break;
  }
  // Maps the remaining bytes 1..26 onto consecutive keys starting at kCtrlA, so the Ctrl keys must
  // stay in order in the Key enum; for example, 0x03 gives kCtrlA + 2. Bytes 28..31 fall through
  // to kNone, which emit later drops.
  if (b >= 1 && b <= 26) {
    return KeyEvent::Of(static_cast<Key>(static_cast<int>(Key::kCtrlA) + (b - 1)));
  }
  return KeyEvent::Of(Key::kNone);
}

// The parameter is 1 plus a bit mask; for example, 6 gives bits 5, which is Shift and Ctrl. Values
// below 2, whether absent or 1, mean no modifiers.
uint8_t ModsFromParam(int p) {
  if (p < 2) {
    return kModNone;
  }
  int bits = p - 1;
  uint8_t m = kModNone;
  if (bits & 1) {
    m |= kModShift;
  }
  if (bits & 2) {
    m |= kModAlt;
  }
  if (bits & 4) {
    m |= kModCtrl;
  }
  return m;
}

// Maps the number of a CSI n ~ sequence to a key; numbers outside the table, including 16 and 22,
// give kNone, which is dropped.
Key TildeKey(int code) {
  switch (code) {
    case 1:
    case 7:
      return Key::kHome;
    case 2:
      return Key::kInsert;
    case 3:
      return Key::kDelete;
    case 4:
    case 8:
      return Key::kEnd;
    case 5:
      return Key::kPgUp;
    case 6:
      return Key::kPgDn;
    case 11:
      return Key::kF1;
    case 12:
      return Key::kF2;
    case 13:
      return Key::kF3;
    case 14:
      return Key::kF4;
    case 15:
      return Key::kF5;
    case 17:
      return Key::kF6;
    case 18:
      return Key::kF7;
    case 19:
      return Key::kF8;
    case 20:
      return Key::kF9;
    case 21:
      return Key::kF10;
    case 23:
      return Key::kF11;
    case 24:
      return Key::kF12;
    default:
      return Key::kNone;
  }
}

// The key of a final letter shared by CSI and SS3 forms.
Key LetterKey(char c) {
  switch (c) {
    case 'A':
      return Key::kUp;
    case 'B':
      return Key::kDown;
    case 'C':
      return Key::kRight;
    case 'D':
      return Key::kLeft;
    case 'H':
      return Key::kHome;
    case 'F':
      return Key::kEnd;
    case 'P':
      return Key::kF1;
    case 'Q':
      return Key::kF2;
    case 'R':
      return Key::kF3;
    case 'S':
      return Key::kF4;
    case 'Z':
      return Key::kBacktab;
    case 'M':
      return Key::kEnter;  // keypad Enter in application mode
    default:
      return Key::kNone;
  }
}

// Decodes a complete CSI sequence (parameters and final byte).
KeyEvent DecodeCsi(std::string_view params, char final) {
  // Keeps at most four numeric parameters. A value stops taking digits once it reaches 10000, so
  // it cannot overflow. The count < 4 test comes first, so digits past the fourth parameter never
  // index nums.
  int nums[4] = {0, 0, 0, 0};
  int count = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      if (count < 4 && nums[count] < 10000) {
        nums[count] = nums[count] * 10 + (c - '0');
      }
      any = true;
    } else if (c == ';') {
      ++count;
    } else {
      return KeyEvent::Of(Key::kNone);  // private or unknown forms
    }
  }
  // count has so far counted separators; adding one turns it into the number of parameters. For
  // example, "1;5" gives count 2, and nums[1] = 5 becomes Ctrl. Empty params leave count 0, which
  // means no modifiers.
  if (any || !params.empty()) {
    ++count;
  }
  uint8_t mods = count >= 2 ? ModsFromParam(nums[1]) : uint8_t{kModNone};
  if (final == '~') {
    return KeyEvent::Of(TildeKey(nums[0]), mods);
  }
  Key k = LetterKey(final);
  // Any modifier parameter on CSI Z is ignored.
  if (k == Key::kBacktab) {
    return KeyEvent::Of(k);
  }
  return KeyEvent::Of(k, mods);
}

}  // namespace

// Writes the modifier prefixes in the order Ctrl, Alt, Shift. kNames is indexed by the Key value,
// so it must follow the enum order up to Ctrl+Space. Keys from kCtrlA onward are named by their
// offset; for example, Alt on kCtrlA + 2 gives "Alt+Ctrl+C".
std::string KeyName(const KeyEvent& ev) {
  static constexpr const char* kNames[] = {
      "None", "Rune",    "Up",     "Down",      "Left", "Right",     "Home", "End",
      "PgUp", "PgDn",    "Insert", "Delete",    "F1",   "F2",        "F3",   "F4",
      "F5",   "F6",      "F7",     "F8",        "F9",   "F10",       "F11",  "F12",
      "Tab",  "Backtab", "Enter",  "Backspace", "Esc",  "Ctrl+Space"};
  std::string prefix;
  if (ev.mods & kModCtrl) {
    prefix += "Ctrl+";
  }
  if (ev.mods & kModAlt) {
    prefix += "Alt+";
  }
  if (ev.mods & kModShift) {
    prefix += "Shift+";
  }
  int k = static_cast<int>(ev.key);
  if (ev.key == Key::kRune) {
    std::string r;
    AppendUtf8(r, ev.rune);
    return prefix + "Rune[" + r + "]";
  }
  if (ev.key >= Key::kCtrlA) {
    return prefix + "Ctrl+" + static_cast<char>('A' + (k - static_cast<int>(Key::kCtrlA)));
  }
  return prefix + kNames[k];
}

std::vector<KeyEvent> InputParser::Feed(std::string_view bytes) {
  buffer_.append(bytes);
  // New bytes restart the quiet timer, so the Esc delay is counted from the last byte received.
  waitedMs_ = 0;
  std::vector<KeyEvent> out;
  Parse(false, out);
  return out;
}

std::vector<KeyEvent> InputParser::Elapsed(int ms) {
  std::vector<KeyEvent> out;
  // With nothing pending there is nothing to time out, so the timer simply restarts at zero.
  if (buffer_.empty()) {
    waitedMs_ = 0;
    return out;
  }
  waitedMs_ += ms;
  // For example, a lone ESC followed by two 30 ms reports is still held after the first report;
  // after the second the total is 60, which is at least 50, so it is flushed as Esc.
  if (waitedMs_ >= kEscDelayMs) {
    Parse(true, out);
    waitedMs_ = 0;
  }
  return out;
}

void InputParser::Parse(bool flush, std::vector<KeyEvent>& out) {
  // buffer_ is modified only by the final erase, so this view stays valid for the whole loop.
  const std::string_view buf = buffer_;
  size_t i = 0;
  auto emit = [&](KeyEvent k) {
    if (k.key != Key::kNone) {
      out.push_back(k);
    }
  };
  // Decodes one plain key (control byte or UTF-8 rune) at `at`; returns the
  // bytes used, or 0 when the rune is incomplete and we may wait.
  auto plainKey = [&](size_t at, bool mayWait, KeyEvent& key) -> size_t {
    unsigned char b = static_cast<unsigned char>(buf[at]);
    if (b < 0x20 || b == 0x7F) {
      key = ControlKey(b);
      return 1;
    }
    size_t len = Utf8Length(b);
    // Waits only when a multibyte lead byte lacks its continuation bytes; when flushing,
    // DecodeRune decodes whatever bytes are present.
    if (at + len > buf.size() && mayWait) {
      return 0;
    }
    size_t pos = at;
    char32_t r = DecodeRune(buf, pos);
    // A decoded control rune becomes kNone, which emit drops, but its bytes are still consumed.
    key = IsControl(r) ? KeyEvent::Of(Key::kNone) : KeyEvent::Rune(r);
    return pos - at;
  };

  while (i < buf.size()) {
    unsigned char b = static_cast<unsigned char>(buf[i]);
    if (b != 0x1B) {
      KeyEvent key;
      size_t used = plainKey(i, !flush, key);
      if (used == 0) {
        break;  // wait for the rest of the rune
      }
      emit(key);
      i += used;
      continue;
    }
    // Escape: a sequence, Alt+key, or the Esc key itself.
    if (i + 1 >= buf.size()) {
      if (!flush) {
        break;
      }
      emit(KeyEvent::Of(Key::kEsc));
      ++i;
      continue;
    }
    char next = buf[i + 1];
    if (next == '[') {
      // Linux console function keys: ESC [ [ A..E.
      if (i + 2 < buf.size() && buf[i + 2] == '[') {
        // On a flush, only the ESC is emitted; the "[[" is read as plain runes on the next passes.
        if (i + 3 >= buf.size()) {
          if (!flush) {
            break;
          }
          emit(KeyEvent::Of(Key::kEsc));
          ++i;
          continue;
        }
        char f = buf[i + 3];
        if (f >= 'A' && f <= 'E') {
          emit(KeyEvent::Of(static_cast<Key>(static_cast<int>(Key::kF1) + (f - 'A'))));
        }
        // The fourth byte is consumed even when it is outside A..E, in which case no key is
        // produced.
        i += 4;
        continue;
      }
      size_t j = i + 2;
      // Skips the parameter and intermediate bytes 0x20..0x3F; in ESC [ 1 ; 5 A this stops at 'A'.
      while (j < buf.size() && static_cast<unsigned char>(buf[j]) >= 0x20 &&
             static_cast<unsigned char>(buf[j]) <= 0x3F) {
        ++j;
      }
      // A sequence that runs to the end of the buffer is held. On a flush only the ESC becomes
      // Esc, so ESC [ 1 flushed gives Esc, '[' and '1'.
      if (j >= buf.size()) {
        if (!flush) {
          break;
        }
        emit(KeyEvent::Of(Key::kEsc));
        ++i;
        continue;
      }
      unsigned char f = static_cast<unsigned char>(buf[j]);
      if (f >= 0x40 && f <= 0x7E) {
        // DecodeCsi receives only the bytes between "ESC [" and the final byte.
        emit(DecodeCsi(buf.substr(i + 2, j - i - 2), static_cast<char>(f)));
        i = j + 1;
      } else {
        // A broken sequence: drop its introducer, the rest reads as keys.
        i += 2;
      }
      continue;
    }
    // Handles the SS3 form ESC O letter, for example ESC O P for F1. Z and unknown letters are not
    // accepted here; they yield Alt+O, and the third byte is parsed again as its own key.
    if (next == 'O') {
      if (i + 2 >= buf.size()) {
        if (!flush) {
          break;
        }
        emit(KeyEvent::Rune('O', kModAlt));
        i += 2;
        continue;
      }
      Key k = LetterKey(buf[i + 2]);
      if (k != Key::kNone && k != Key::kBacktab) {
        emit(KeyEvent::Of(k));
        i += 3;
      } else {
        emit(KeyEvent::Rune('O', kModAlt));
        i += 2;
      }
      continue;
    }
    // For ESC ESC, only the first ESC is emitted; the second is handled on the next pass and may
    // start a sequence.
    if (next == 0x1B) {
      emit(KeyEvent::Of(Key::kEsc));
      ++i;
      continue;
    }
    // ESC followed by any other key is read as Alt plus that key, for example ESC x gives Alt+x.
    // If the rune after ESC is incomplete, both bytes wait together.
    KeyEvent key;
    size_t used = plainKey(i + 1, !flush, key);
    if (used == 0) {
      break;
    }
    if (key.key != Key::kNone) {
      key.mods |= kModAlt;
    }
    emit(key);
    i += 1 + used;
  }
  // Drops only the consumed bytes; the unparsed tail stays for the next Feed or Elapsed.
  buffer_.erase(0, i);
}

}  // namespace skerrymoor::tui
