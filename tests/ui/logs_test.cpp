/*
 * Carries log text from a file into the activity panel, one piece at a time. LogSanitizer removes
 * control bytes and escape sequences, LogLineCutter bounds each line at kLogLineMaxBytes,
 * LogTagEscaper stops bracketed text being read as colour tags, and LogTail reads the file in
 * bounded chunks and reports when it starts over. The stateful pieces get text split at awkward
 * points and are checked against whole-text results, because a sequence, line or tag may straddle
 * two reads. The panel tests build the viewer with NewLogViewer inside a RunningApp, follow a real
 * file and run once per palette.
 */
#include "ui/logs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "running_app.h"
#include "tui/render.h"
#include "ui/theme.h"
#include "ui_fixture.h"

namespace skerrymoor::ui {
namespace {

// ---- cleaning ----

struct CleanCase {
  // Printed on failure. chunks and want must have the same length, since want[i] is the output
  // expected from the i-th Clean call on one sanitizer.
  std::string name;
  std::vector<std::string> chunks;  // pieces as read from the file
  std::vector<std::string> want;    // what each piece gives
};

// Runs each case twice: piece by piece through one LogSanitizer, and joined through the one-shot
// sanitizeLogContent. The concatenated per-piece outputs must equal the one-shot result, so
// carrying state between Clean calls changes only where output appears.
TEST(SanitizeLogContentTest, RemovesControlsAndSequencesAlsoWhenSplit) {
  // Some expectations rest on state. In the three-way title split the middle piece gives an empty
  // string because it lies wholly inside the open title. After a lone escape the next byte is
  // taken as its pair, so "bc" gives "c". A UTF-8 lead byte at the end of a piece is held back, so
  // "caf\xc3" gives "caf" and the é comes with the next piece. The control-byte case passes an
  // explicit length so the embedded NUL stays in the string.
  const CleanCase cases[] = {
      {"colour", {"\x1b[31mx\x1b[0m\n"}, {"x\n"}},
      {"bold colour with parameters", {"a\x1b[1;38;5;196mb\x1b[m"}, {"ab"}},
      {"title ended by bell", {"a\x1b]0;title\x07z"}, {"az"}},
      {"title ended by escape-backslash", {"a\x1b]2;t\x1b\\z"}, {"az"}},
      {"escape inside a title does not end it", {"a\x1b]0;t\x1bXu\x07z"}, {"az"}},
      {"other escape pair",
       {"a\x1b"
        "7b\x1bMc"},
       {"abc"}},
      {"lone escape at the end", {"abc\x1b"}, {"abc"}},
      {"carriage return goes, tab stays", {"a\tb\r\n"}, {"a\tb\n"}},
      {"other control bytes", {std::string("a\0\x01\x08\x0b\x0c\x1a\x1c\x1f b", 12)}, {"a b"}},
      {"printable and high bytes", {"~ é ✓ \x7f"}, {"~ é ✓ \x7f"}},
      {"unterminated title ends with its line", {"a\x1b]0;oops\nnext\n"}, {"a\nnext\n"}},
      // Split by the chunking: still removed whole.
      {"colour split", {"red \x1b[3", "1mx\x1b[0m"}, {"red ", "x"}},
      {"escape split from its bracket", {"a\x1b", "[2Jb"}, {"a", "b"}},
      {"title split three ways", {"a\x1b]0;ti", "tle\x1b", "\\b"}, {"a", "", "b"}},
      {"lone escape then text", {"a\x1b", "bc"}, {"a", "c"}},
      {"character split", {"caf\xc3", "\xa9 \xe2\x9c", "\x93"}, {"caf", "é ", "✓"}},
  };
  for (const auto& c : cases) {
    // A new sanitizer per case, so a sequence left open by one case cannot swallow the start of
    // the next.
    LogSanitizer s;
    std::string joined;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      // Each piece is compared on its own, which pins down the call in which held-back bytes
      // reappear, not just the final text.
      EXPECT_EQ(s.Clean(c.chunks[i]), c.want[i]) << c.name << ", piece " << i;
      joined += c.chunks[i];
    }
    // The whole text at once gives the same.
    EXPECT_EQ(sanitizeLogContent(joined),
              std::accumulate(c.want.begin(), c.want.end(), std::string()))
        << c.name;
  }
}

// With no later piece to complete it, the one-shot call returns a cut character unchanged, while
// an escape sequence still open at the end is dropped with its bytes.
TEST(SanitizeLogContentTest, OneShotKeepsACutCharacterAndDropsAnOpenSequence) {
  EXPECT_EQ(sanitizeLogContent("a\xc3"), "a\xc3");
  EXPECT_EQ(sanitizeLogContent("a\x1b[12;"), "a");
  LogSanitizer s;
  // The title is still open after this call, so the sanitizer is left inside it.
  EXPECT_EQ(s.Clean("a\x1b]0;x"), "a");
  s.Reset();  // the file started again: the open title is forgotten
  // After Reset the sanitizer starts in plain text, so "b" is kept instead of being read as more
  // of the unterminated title.
  EXPECT_EQ(s.Clean("b"), "b");
}

// ---- brackets in log lines ----

// Shows what the panel shows for the pieces, as appended and after the
// view parsed its whole text again (a theme change).
std::pair<std::string, std::string> ShownAfter(const std::vector<std::string>& pieces) {
  // One escaper serves all pieces, as in the panel, so a bracket opened in one piece is remembered
  // when the next is escaped.
  LogTagEscaper escaper;
  tui::TextView view;
  // Dynamic colours make the view read bracketed text as tags, which is what the escaped text must
  // survive.
  view.SetDynamicColors(true);
  for (const auto& p : pieces) {
    view.Write(escaper.Escape(p));
  }
  // Renders 30 columns by one row and trims trailing blanks and newlines. On an all-blank row
  // find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is empty.
  auto firstLine = [](tui::TextView& v) {
    std::string s = tui::testing::Render(v, 30, 1);
    return s.substr(0, s.find_last_not_of(" \n") + 1);
  };
  std::string appended = firstLine(view);
  // SetTextColor triggers the full parse, so an escape that only works on separately appended
  // pieces would render differently in the second result.
  view.SetTextColor(tui::kWhite);
  return {appended, firstLine(view)};
}

TEST(LogLineCutterTest, CutsEachLineOnceWhereverThePiecesSplit) {
  // The é takes the last byte within the limit and the first byte past it, so a cut at exactly
  // kLogLineMaxBytes would split it. The expected text keeps kLogLineMaxBytes - 1 bytes and adds
  // the ellipsis instead.
  const std::string longLine = std::string(kLogLineMaxBytes - 1, 'a') + "\xc3\xa9tail";
  const std::string cut = std::string(kLogLineMaxBytes - 1, 'a') + "…";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string want;
  } cases[] = {
      {"short lines pass", {"one\ntwo\n"}, "one\ntwo\n"},
      {"a long line, never inside a character", {longLine + "\nnext\n"}, cut + "\nnext\n"},
      {"a long line in pieces",
       {longLine.substr(0, 100), longLine.substr(100, 413), longLine.substr(513) + "\nnext"},
       cut + "\nnext"},
      {"exactly the limit",
       {std::string(kLogLineMaxBytes, 'b') + "\n"},
       std::string(kLogLineMaxBytes, 'b') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh cutter per case, since it carries the length of the current line between calls.
    LogLineCutter cutter;
    std::string out;
    for (const std::string& piece : c.pieces) {
      // The outputs are joined, so only the total text is checked, not how it is spread over
      // calls.
      out += cutter.Cut(piece);
    }
    EXPECT_EQ(out, c.want);
  }
}

TEST(LogTagEscaperTest, BracketsShowLiterallyWhereverTheChunksSplit) {
  // The splits land inside a tag name, right after a "[" and among nested or empty brackets. The
  // escaper must therefore remember an unclosed "[" from the previous piece.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"[12:00:01] [red]x[-]"}, "[12:00:01] [red]x[-]"},
      {{"[12:00:01] [re", "d]x"}, "[12:00:01] [red]x"},
      {{"a [", "yellow::b]b"}, "a [yellow::b]b"},
      {{"[a[b", "]c"}, "[a[b]c"},
      {{"[x", "[]y"}, "[x[]y"},
  };
  for (const auto& [pieces, want] : cases) {
    auto [appended, reparsed] = ShownAfter(pieces);
    // Both renders must show the raw text, brackets included, rather than act on [red] or [-].
    EXPECT_EQ(appended, want) << pieces.front();
    EXPECT_EQ(reparsed, want) << pieces.front();
  }
}

// ---- following the file ----

class LogTailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary directory, so one test's files never reach another's
    // LogTail.
    auto dir = platform::TempDir::Create("log-tail-");
    // Create gives an empty result on failure; the ASSERT ends SetUp before that result is
    // dereferenced.
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    path_ = dir_->Path() / "today.log";
  }
  // The temporary stream is flushed and closed at the end of the statement, so the bytes are in
  // the file before the next Poll. Binary mode keeps CR and escape bytes unchanged.
  void Append(const std::string& s) { std::ofstream(path_, std::ios::binary | std::ios::app) << s; }
  void Replace(const std::string& s) {
    // Truncating leaves the file shorter or different at its start, which LogTail must treat as a
    // new file.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << s;
  }
  // The pieces of one pass, "!" marking a piece after a restart.
  std::vector<std::string> Pass(LogTail& tail) {
    std::vector<std::string> got;
    // The EXPECT makes a pass over a missing file fail the test. The callback returns true so the
    // tail keeps delivering pieces until no bytes remain.
    EXPECT_TRUE(tail.Poll([&](std::string_view bytes, bool restarted) {
      got.push_back((restarted ? "!" : "") + std::string(bytes));
      return true;
    }));
    return got;
  }

  std::optional<platform::TempDir> dir_;
  std::filesystem::path path_;
};

// 3000 bytes come as 1024 + 1024 + 952. The offset then equals the file size, so the next pass has
// nothing to deliver.
TEST_F(LogTailTest, ExistingContentComesInPiecesOfAtMost1024Bytes) {
  Append(std::string(3000, 'x'));
  LogTail tail(path_);
  std::vector<size_t> sizes;
  for (const auto& p : Pass(tail)) {
    sizes.push_back(p.size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{1024, 1024, 952}));
  EXPECT_EQ(tail.Offset(), 3000u);
  EXPECT_TRUE(Pass(tail).empty());  // nothing new
}

TEST_F(LogTailTest, LaterLinesOnlyTheNewBytes) {
  Append("one\n");
  LogTail tail(path_);
  EXPECT_EQ(Pass(tail), (std::vector<std::string>{"one\n"}));
  Append("two\n");
  // Both appends land before the next pass, and their 10 bytes fit in one chunk, so they arrive as
  // one piece.
  Append("three\n");
  EXPECT_EQ(Pass(tail), (std::vector<std::string>{"two\nthree\n"}));
}

TEST_F(LogTailTest, ALargeFileIsReadWholeAcrossSeveralOpens) {
  std::string big;
  // Adds short numbered lines until the text reaches 200 KiB, so reading it takes many chunks.
  for (int i = 0; big.size() < 200 * 1024; ++i) {
    big += "[10:00:00] line " + std::to_string(i) + "\n";
  }
  Append(big);
  LogTail tail(path_);
  std::string got;
  for (const auto& p : Pass(tail)) {
    // Every piece respects the chunk limit, and the joined pieces must match the file byte for
    // byte.
    EXPECT_LE(p.size(), kLogChunkSize);
    got += p;
  }
  EXPECT_EQ(got, big);
}

// A day log of many megabytes: the first pass starts at the first whole line
// of its last kLogTailStartBytes, later passes read only what is appended, and
// a long replacement is again read from its last lines.
TEST_F(LogTailTest, ALongFileIsFirstReadFromItsLastLines) {
  // Builds numbered lines, each far shorter than 100 bytes, until the text reaches the given size.
  auto lines = [](const std::string& tag, size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
      text += "[10:00:00] " + tag + " line " + std::to_string(i) + "\n";
    }
    return text;
  };
  const std::string big = lines("old", 3 * kLogTailStartBytes);
  Append(big);
  LogTail tail(path_);
  std::string got;
  for (const auto& p : Pass(tail)) {
    got += p;
  }
  ASSERT_FALSE(got.empty());
  // Starting at the first whole line of the last kLogTailStartBytes drops at most part of one
  // line, so the delivered text is within 100 bytes of that size.
  EXPECT_LE(got.size(), kLogTailStartBytes);
  EXPECT_GT(got.size(), kLogTailStartBytes - 100);
  EXPECT_EQ(got.substr(0, 11), "[10:00:00] ");  // a whole first line
  EXPECT_EQ(big.substr(big.size() - got.size()), got);
  // The offset is the whole file size even though only the tail was passed on, so the next pass
  // reads only what follows.
  EXPECT_EQ(tail.Offset(), big.size());
  Append("[10:00:01] new\n");
  EXPECT_EQ(Pass(tail), (std::vector<std::string>{"[10:00:01] new\n"}));

  // The replacement has a different first line and is twice the window. It must therefore be seen
  // as a new file and again be read from its last lines.
  const std::string other = "[00:00:00] next day\n" + lines("new", 2 * kLogTailStartBytes);
  Replace(other);
  got.clear();
  std::vector<std::string> pieces = Pass(tail);
  ASSERT_FALSE(pieces.empty());
  // Only the first piece of the restarted pass carries the mark; erase removes it before the text
  // is compared.
  EXPECT_EQ(pieces.front().substr(0, 1), "!");
  for (const auto& p : pieces) {
    got += p;
  }
  got.erase(0, 1);
  EXPECT_LE(got.size(), kLogTailStartBytes);
  EXPECT_EQ(other.substr(other.size() - got.size()), got);
}

TEST_F(LogTailTest, ShrunkOrReplacedFileStartsAgainFromItsBeginning) {
  Append("[10:00:00] first day, a long line\n");
  LogTail tail(path_);
  // This first pass moves the offset past the length of the shorter replacement.
  Pass(tail);
  Replace("[00:00:01] new\n");  // shorter
  EXPECT_EQ(Pass(tail), (std::vector<std::string>{"![00:00:01] new\n"}));
  Append("[00:00:02] more\n");
  // Bytes appended to the new file arrive as plain new text, with no mark.
  EXPECT_EQ(Pass(tail), (std::vector<std::string>{"[00:00:02] more\n"}));
  // Replaced by a longer file: its first bytes differ.
  std::string other = "[00:05:00] rotated and longer than before, much longer\n";
  Replace(other);
  // The new file is larger than the old one, so its size alone would look like growth. The
  // expectation is the whole new file with the restart mark.
  EXPECT_EQ(Pass(tail), (std::vector<std::string>{"!" + other}));
}

TEST_F(LogTailTest, MissingFileSkipsThePass) {
  LogTail tail(path_);
  // With no file, Poll returns false and the callback is never needed.
  EXPECT_FALSE(tail.Poll([](std::string_view, bool) { return true; }));
  Append("late\n");
  // Once the file appears it is read from byte 0, with no restart mark.
  EXPECT_EQ(Pass(tail), (std::vector<std::string>{"late\n"}));
}

// ---- the panel ----

class LogViewerTest : public ConfigDirTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    // The base fixture's SetUp runs first. The parameter then names the palette, and theme_ keeps
    // a copy of its colours for the comparisons.
    ConfigDirTest::SetUp();
    InitTheme(GetParam());
    theme_ = GetTheme();
  }
  Theme theme_;
};

TEST_P(LogViewerTest, TitleColoursAndFirstLine) {
  RunningApp app(70, 6);
  auto viewer = NewLogViewer(app.App());
  tui::Buffer buf = tui::testing::RenderBuffer(*viewer->GetView(), 70, 6);
  std::string screen = buf.Dump();
  std::string dir = (ConfigDir() / "logs").string();
  // Only the first 40 characters of the log directory are sought, so the check holds however much
  // of the path fits in 70 columns.
  EXPECT_NE(screen.find(" ACTIVITY LOG (" + dir.substr(0, 40)), std::string::npos) << screen;
  EXPECT_NE(screen.find("│Log viewer initialized. Check the config log file for details."),
            std::string::npos)
      << screen;
  // Frame and title in PriceText on Background; the title's words bold, the
  // directory dimmed in Muted; the first line in Muted.
  EXPECT_EQ(buf.At(0, 0).style.fg, theme_.PriceText);
  EXPECT_EQ(buf.At(0, 0).style.bg, theme_.Background);
  EXPECT_EQ(buf.At(0, 3).style.fg, theme_.PriceText);
  // Scans the top row for the first "A", where the title's words start, and then for the "(" that
  // opens the directory part.
  int x = 0;
  while (x < 70 && buf.At(x, 0).rune != U'A') {
    ++x;
  }
  EXPECT_EQ(buf.At(x, 0).style.fg, theme_.PriceText);
  EXPECT_TRUE(buf.At(x, 0).style.attrs & tui::kAttrBold);
  while (x < 70 && buf.At(x, 0).rune != U'(') {
    ++x;
  }
  EXPECT_EQ(buf.At(x, 0).style.fg, theme_.Muted);
  EXPECT_TRUE(buf.At(x, 0).style.attrs & tui::kAttrDim);
  // Cell (1, 1) is the first text cell inside the frame.
  EXPECT_EQ(buf.At(1, 1).rune, U'L');
  EXPECT_EQ(buf.At(1, 1).style.fg, theme_.Muted);
  EXPECT_EQ(buf.At(1, 1).style.bg, theme_.Background);
}

TEST_P(LogViewerTest, ShowsNewLinesCleanedAndFollowsTheEnd) {
  RunningApp app(60, 6);
  auto viewer = NewLogViewer(app.App());
  app.Start(viewer->GetView());
  std::filesystem::path log = ConfigDir() / "today.log";
  std::filesystem::create_directories(log.parent_path());
  // The first line carries a colour sequence and a CRLF ending, and the screen must show neither.
  std::ofstream(log, std::ios::binary) << "[10:00:00] \x1b[31mred\x1b[0m box\r\n";
  viewer->StartTailingFile(log, std::chrono::milliseconds(20));
  ASSERT_TRUE(app.WaitForScreen("[10:00:00] red box"));
  for (int i = 1; i <= 6; ++i) {
    // Each line holds a literal "[yellow]" that must show as text and a title sequence that must
    // vanish.
    std::ofstream(log, std::ios::binary | std::ios::app)
        << "[10:00:0" << i << "] [yellow]line " << i << "\x1b]0;title\x07\n";
  }
  ASSERT_TRUE(app.WaitForScreen("[10:00:06] [yellow]line 6")) << app.Term().Dump();
  std::string screen = app.Term().Dump();
  EXPECT_EQ(screen.find("title"), std::string::npos);
  EXPECT_EQ(screen.find("line 2"), std::string::npos) << "followed the end:\n" << screen;
  // Log text takes the Text colour of the palette (the last row is the
  // empty line after the final line break).
  EXPECT_EQ(screen.find("║[10:00:06]"), screen.find('\n', screen.find("║[10:00:05]")) + 1);
  EXPECT_EQ(app.Term().CellAt(1, 3).rune, U'[');
  EXPECT_EQ(app.Term().CellAt(1, 3).style.fg, theme_.Text);
}

// The panel could not be scrolled back: every new line threw it to the end.
// Focused and scrolled back it keeps its place; End follows again.
TEST_P(LogViewerTest, ScrolledBackItKeepsItsPlaceUntilEnd) {
  RunningApp app(60, 6);
  auto viewer = NewLogViewer(app.App());
  app.Start(viewer->GetView());
  std::filesystem::path log = ConfigDir() / "today.log";
  std::filesystem::create_directories(log.parent_path());
  auto append = [&](int from, int to) {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    for (int i = from; i <= to; ++i) {
      out << "line " << i << "\n";
    }
  };
  append(1, 12);
  viewer->StartTailingFile(log, std::chrono::milliseconds(20));
  ASSERT_TRUE(app.WaitForScreen("line 12"));
  // Page up moves the view off the end, which must stop it following new lines.
  app.Term().PostKey(tui::KeyEvent::Of(tui::Key::kPgUp));
  app.Settle();
  const std::string back = app.Term().Dump();
  EXPECT_EQ(back.find("line 12"), std::string::npos) << back;
  append(13, 20);
  // Waits on the text view's content rather than the screen, because the screen must stay
  // unchanged while the lines arrive.
  ASSERT_TRUE(app.WaitFor(
      [&] { return viewer->GetTextView()->GetText(false).find("line 20") != std::string::npos; }));
  app.Settle();
  EXPECT_EQ(app.Term().Dump(), back) << "kept its place while lines arrived";
  // End returns to the last line, and following resumes.
  app.Term().PostKey(tui::KeyEvent::Of(tui::Key::kEnd));
  app.Settle();
  EXPECT_NE(app.Term().Dump().find("line 20"), std::string::npos) << app.Term().Dump();
  append(21, 21);
  ASSERT_TRUE(app.WaitForScreen("line 21")) << "follows again after End";
}

TEST_P(LogViewerTest, KeepsTheLast5000Lines) {
  RunningApp app(60, 6);
  auto viewer = NewLogViewer(app.App());
  app.Start(viewer->GetView());
  std::filesystem::path log = ConfigDir() / "busy.log";
  std::filesystem::create_directories(log.parent_path());
  {
    std::ofstream out(log, std::ios::binary);
    for (int i = 1; i <= 6000; ++i) {
      out << "line " << i << "\n";
    }
  }
  viewer->StartTailingFile(log, std::chrono::milliseconds(20));
  ASSERT_TRUE(app.WaitForScreen("line 6000")) << app.Term().Dump();
  app.OnLoop([&] {
    std::string text = viewer->GetTextView()->GetText();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kLogViewMaxLines);
    EXPECT_EQ(text.rfind("line 1001\n", 0), 0u) << text.substr(0, 40);
  });
}

// A 64 KiB line cost the panel about 3 MiB and a 177 ms frame: lines are cut
// for the panel (the file keeps them whole), which bounds what it holds.
TEST_P(LogViewerTest, LongLinesAreCutSoThePanelStaysSmall) {
  RunningApp app(60, 6);
  auto viewer = NewLogViewer(app.App());
  app.Start(viewer->GetView());
  std::filesystem::path log = ConfigDir() / "long.log";
  std::filesystem::create_directories(log.parent_path());
  constexpr int kLines = 100;
  {
    std::ofstream out(log, std::ios::binary);
    for (int i = 1; i <= kLines; ++i) {
      // Each line is 64 KiB of x behind a short prefix, far over the cut limit.
      out << "[10:00:00] CMD output " << i << " " << std::string(64 * 1024, 'x') << "\n";
    }
    out << "[10:00:01] done\n";
  }
  viewer->StartTailingFile(log, std::chrono::milliseconds(20));
  ASSERT_TRUE(app.WaitForScreen("[10:00:01] done")) << app.Term().Dump();
  app.OnLoop([&] {
    std::string text = viewer->GetTextView()->GetText();
    // A kept line is at most kLogLineMaxBytes, plus the three-byte UTF-8 ellipsis and a newline,
    // hence + 4. The + 2 allows for the panel's opening message and the final "done" line.
    EXPECT_LE(text.size(), (kLines + 2) * (kLogLineMaxBytes + 4));
    EXPECT_NE(text.find("CMD output 100 xxx"), std::string::npos);
    // An ellipsis right before a newline shows that lines were cut at their end.
    EXPECT_NE(text.find("x…\n"), std::string::npos);
  });
}

// The panel followed the file of the day the dashboard started, so after
// midnight it showed nothing new.
TEST_P(LogViewerTest, FollowsTheNewDaysFileAfterMidnight) {
  // Declared before the viewer: its task reads them until it is stopped.
  const std::filesystem::path today = ConfigDir() / "2026-12-17.log";
  const std::filesystem::path tomorrow = ConfigDir() / "2026-12-18.log";
  // Atomic because the viewer's task reads the flag through the path function while the test flips
  // it.
  std::atomic<bool> midnight{false};
  RunningApp app(60, 6);
  auto viewer = NewLogViewer(app.App());
  app.Start(viewer->GetView());
  std::filesystem::create_directories(ConfigDir());
  std::ofstream(today, std::ios::binary) << "[23:59:59] last of the day\n";
  // The viewer asks this function for the path as it polls, so flipping midnight changes which
  // file it follows.
  viewer->StartTailingPath([&] { return midnight ? tomorrow : today; },
                           std::chrono::milliseconds(20));
  ASSERT_TRUE(app.WaitForScreen("[23:59:59] last of the day")) << app.Term().Dump();
  // The new file is written before the flip, so it exists when the viewer first looks for it.
  std::ofstream(tomorrow, std::ios::binary) << "[00:00:01] first of the next\n";
  midnight = true;
  ASSERT_TRUE(app.WaitForScreen("[00:00:01] first of the next")) << app.Term().Dump();
  // Later appends must arrive too, showing the viewer keeps following the new file after its first
  // read.
  std::ofstream(tomorrow, std::ios::binary | std::ios::app) << "[00:00:02] and on\n";
  EXPECT_TRUE(app.WaitForScreen("[00:00:02] and on")) << app.Term().Dump();
}

TEST_P(LogViewerTest, ApplyThemeRecoloursAndRebuildsTheTitle) {
  RunningApp app(70, 6);
  auto viewer = NewLogViewer(app.App());
  // Switches the global theme after the viewer was built, so only ApplyTheme can bring in the new
  // colours.
  InitTheme(GetParam() == "light" ? "dark" : "light");
  Theme other = GetTheme();
  viewer->ApplyTheme();
  tui::Buffer buf = tui::testing::RenderBuffer(*viewer->GetView(), 70, 6);
  EXPECT_EQ(buf.At(0, 0).style.fg, other.PriceText);
  EXPECT_EQ(buf.At(0, 0).style.bg, other.Background);
  // The title is rebuilt with the new Muted colour as a tag carrying the d (dim) attribute.
  EXPECT_NE(viewer->GetTextView()->GetTitle().find("[" + colorToTag(other.Muted) + "::d]"),
            std::string::npos);
}

// Runs every LogViewerTest once with the dark palette and once with the light one.
INSTANTIATE_TEST_SUITE_P(Palettes, LogViewerTest, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace skerrymoor::ui
