/*
 * Checks InputParser, which turns raw terminal bytes into KeyEvents for runes, cursor and function
 * keys, controls and modifier combinations. Feed returns the keys completed so far and holds back
 * any incomplete prefix, such as a lone ESC, part of an escape sequence or part of a UTF-8 rune.
 * Elapsed advances a clock in milliseconds. Once kEscDelayMs pass without new bytes, the held
 * prefix is flushed as keys. Results are compared through KeyName strings so whole key sequences
 * read as one line.
 */
#include "tui/input_parser.h"

#include <gtest/gtest.h>

namespace skerrymoor::tui {
namespace {

// Joins the key names with single spaces; no keys gives the empty string, which the table uses for
// dropped input.
std::string Names(const std::vector<KeyEvent>& keys) {
  std::string out;
  for (const KeyEvent& k : keys) {
    if (!out.empty()) {
      out += " ";
    }
    out += KeyName(k);
  }
  return out;
}

TEST(InputParserTest, ByteSequencesToKeys) {
  struct Case {
    std::string bytes;
    std::string keys;
  };
  // An expected "" means the bytes yield no key at all. In the modifier cases, the number after
  // ';' gives Shift (2), Alt (3) or Ctrl (5).
  const Case cases[] = {
      {"a", "Rune[a]"},
      {"Q", "Rune[Q]"},
      {"\xc3\xa9", "Rune[é]"},
      {"\xe4\xb8\xad", "Rune[中]"},
      {"\xff", "Rune[\xef\xbf\xbd]"},
      {"\x1b[A", "Up"},
      {"\x1b[B", "Down"},
      {"\x1b[C", "Right"},
      {"\x1b[D", "Left"},
      {"\x1bOA", "Up"},
      {"\x1b[H", "Home"},
      {"\x1b[F", "End"},
      {"\x1bOH", "Home"},
      {"\x1b[1~", "Home"},
      {"\x1b[4~", "End"},
      {"\x1b[7~", "Home"},
      {"\x1b[8~", "End"},
      {"\x1b[2~", "Insert"},
      {"\x1b[3~", "Delete"},
      {"\x1b[5~", "PgUp"},
      {"\x1b[6~", "PgDn"},
      {"\x1bOP", "F1"},
      {"\x1bOQ", "F2"},
      {"\x1bOR", "F3"},
      {"\x1bOS", "F4"},
      {"\x1b[11~", "F1"},
      {"\x1b[15~", "F5"},
      {"\x1b[17~", "F6"},
      {"\x1b[18~", "F7"},
      {"\x1b[19~", "F8"},
      {"\x1b[20~", "F9"},
      {"\x1b[21~", "F10"},
      {"\x1b[23~", "F11"},
      {"\x1b[24~", "F12"},
      {"\x1b[[A", "F1"},
      {"\x1b[[E", "F5"},
      {"\t", "Tab"},
      {"\x1b[Z", "Backtab"},
      {"\r", "Enter"},
      {"\n", "Enter"},
      {"\x7f", "Backspace"},
      {"\x08", "Backspace"},
      {"\x03", "Ctrl+C"},
      {"\x01", "Ctrl+A"},
      {"\x1a", "Ctrl+Z"},
      {std::string(1, '\0'), "Ctrl+Space"},
      {"\x1b[1;5A", "Ctrl+Up"},
      {"\x1b[1;2B", "Shift+Down"},
      {"\x1b[3;3~", "Alt+Delete"},
      {"\x1bx", "Alt+Rune[x]"},
      {"\x1b\x1b[A", "Esc Up"},
      {"ab\x1b[Bc", "Rune[a] Rune[b] Down Rune[c]"},
      {"\x1b[?1;2c", ""},  // a terminal report: dropped
      {"\x1b[200~", ""},   // unknown tilde code
      {"\x1c\x1d", ""},    // unused controls
      {"\xc2\x9b", ""},    // a C1 control as UTF-8
  };
  for (const Case& c : cases) {
    InputParser p;
    auto keys = p.Feed(c.bytes);
    // Waiting the full delay after each feed flushes a trailing lone ESC or unfinished sequence,
    // so cases such as "\x1bx" and "\x1b\x1b[A" see everything.
    auto more = p.Elapsed(InputParser::kEscDelayMs);
    keys.insert(keys.end(), more.begin(), more.end());
    // PrintToString shows the raw bytes of a failing case with escapes, since most are
    // unprintable.
    EXPECT_EQ(Names(keys), c.keys) << "bytes: " << ::testing::PrintToString(c.bytes);
  }
}

// The Elapsed times add up: kEscDelayMs-1 ms yields nothing, and 1 more ms reaches the delay
// exactly and emits Esc.
TEST(InputParserTest, LoneEscWaitsForItsDelay) {
  InputParser p;
  EXPECT_TRUE(p.Feed("\x1b").empty());
  EXPECT_TRUE(p.Pending());
  EXPECT_TRUE(p.Elapsed(InputParser::kEscDelayMs - 1).empty());
  auto keys = p.Elapsed(1);
  EXPECT_EQ(Names(keys), "Esc");
  EXPECT_FALSE(p.Pending());
}

TEST(InputParserTest, SequenceSplitAcrossReadsIsJoined) {
  InputParser p;
  EXPECT_TRUE(p.Feed("\x1b").empty());
  // 10 ms is shorter than the delay, so the ESC stays pending and joins the bytes that arrive
  // later.
  EXPECT_TRUE(p.Elapsed(10).empty());
  EXPECT_TRUE(p.Feed("[").empty());
  EXPECT_TRUE(p.Feed("1;5").empty());
  EXPECT_EQ(Names(p.Feed("C")), "Ctrl+Right");
  // A split UTF-8 rune too.
  EXPECT_TRUE(p.Feed("\xe4\xb8").empty());
  EXPECT_EQ(Names(p.Feed("\xad")), "Rune[中]");
}

TEST(InputParserTest, UnfinishedSequenceFlushesAfterDelay) {
  InputParser p;
  EXPECT_TRUE(p.Feed("\x1b[1;").empty());
  // After the delay an unfinished sequence is not dropped: ESC becomes an Esc key and each held
  // byte a plain rune.
  EXPECT_EQ(Names(p.Elapsed(InputParser::kEscDelayMs)), "Esc Rune[[] Rune[1] Rune[;]");
  InputParser q;
  EXPECT_TRUE(q.Feed("\xe4").empty());
  // A lone UTF-8 lead byte that times out becomes the same substitute rune the table expects for
  // an invalid byte.
  EXPECT_EQ(Names(q.Elapsed(InputParser::kEscDelayMs)), "Rune[\xef\xbf\xbd]");
}

TEST(InputParserTest, EscTimerRestartsWithNewBytes) {
  InputParser p;
  p.Feed("\x1b");
  EXPECT_TRUE(p.Elapsed(40).empty());
  // The new byte restarts the wait, so the two 40 ms waits are not added together toward the
  // delay.
  EXPECT_TRUE(p.Feed("[").empty());  // more of the sequence: wait again
  EXPECT_TRUE(p.Elapsed(40).empty());
  EXPECT_EQ(Names(p.Feed("A")), "Up");
}

}  // namespace
}  // namespace skerrymoor::tui
