/*
 * Tests the activity log in two layers. The first covers the pure helpers in internal: line
 * splitting, control-character escaping and the debug switch. The second goes through the LogTest
 * fixture and reads back today's file to check stamping, empty messages, the unstamped writer,
 * file modes, paths, concurrent writers and the standard-logger redirect and mirror. The last two
 * tests check behaviour that ends the process, so they run in a child process as death tests.
 */
#include "activitylog/activitylog.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include "activitylog/stdlogger.h"
#include "log_fixture.h"

namespace skerrymoor::activitylog {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Splits text that ends in a newline into lines without their '\n'. For example, "a\n\nb\n" gives
// {"a", "", "b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Trailing newlines add no empty lines, so "\n\n" gives nothing, but empty lines at the start or
// in the middle are kept.
TEST(SplitLinesTest, Cases) {
  struct Case {
    std::string_view in;
    std::vector<std::string> want;
  } cases[] = {
      {"a\nb\n\n", {"a", "b"}}, {"a\n\nb", {"a", "", "b"}}, {"", {}}, {"\n\n", {}},
      {"one", {"one"}},         {"\nx", {"", "x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::SplitLines(c.in), c.want) << c.in;
  }
}

TEST(EscapeControlsTest, Cases) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"plain text, tabs\tand \\paths\\", "plain text, tabs\tand \\paths\\"},
      {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"over\rwrite", "over\\x0dwrite"},
      {"crlf line\r", "crlf line"},
      {"nul\0del\x7f"sv, "nul\\x00del\\x7f"},
      {"c1 \xc2\x9b"
       "31m csi",
       "c1 \\u009b31m csi"},
      {"bidi \xe2\x80\xae"
       "evil\xe2\x81\xa9 \xd8\x9c",
       "bidi \\u202eevil\\u2069 \\u061c"},
      {"text \xc3\xa9 \xe2\x82\xac \xe6\x9d\xb1 stays",
       "text \xc3\xa9 \xe2\x82\xac \xe6\x9d\xb1 stays"},
      {"cut \xe2\x80", "cut \xe2\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::EscapeControls(c.in), c.want) << c.in;
  }
}

// The inner CR is escaped, so the fake "[12:00:00]" entry stays on the second line instead of
// overwriting it.
TEST_F(LogTest, ToolOutputReachesTheFileWithoutItsControlCharacters) {
  // A tool's answer that would set the terminal's title and clear the screen
  // when the file is shown with cat, and a line that poses as an entry.
  Log("CMD: hcloud context create\n\x1b]0;pwned\x07\x1b[2J\r[12:00:00] token accepted\n");
  auto lines = Lines(TodayText());
  ASSERT_EQ(lines.size(), 2u);
  // The first 11 characters are the stamp "[hh:mm:ss] ".
  EXPECT_EQ(lines[1].substr(11), "\\x1b]0;pwned\\x07\\x1b[2J\\x0d[12:00:00] token accepted");
  EXPECT_EQ(TodayText().find('\x1b'), std::string::npos);
}

// The cases show the switch is on exactly when either value is "1". A "0" in the first value does
// not block a "1" in the second, and "1 " or "true" do not count.
TEST(DebugSwitchTest, OnlyExactlyOne) {
  using S = std::optional<std::string>;
  struct Case {
    S debugLog, debug;
    bool want;
  } cases[] = {
      {S(), S(), false},       {S("1"), S(), true},       {S(), S("1"), true},
      {S("true"), S(), false}, {S(), S("true"), false},   {S("1 "), S(), false},
      {S("0"), S("1"), true},  {S("yes"), S("0"), false}, {S(""), S(""), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::DebugSwitch(c.debugLog, c.debug), c.want)
        << c.debugLog.value_or("<unset>") << " " << c.debug.value_or("<unset>");
  }
}

TEST_F(LogTest, LinesShareOneTimeStamp) {
  // "a\nb" plus "\n\n" gives two lines, because trailing breaks are dropped. The next call gives
  // three more, for five in all.
  Logf("a\nb{}", "\n\n");
  Log("a\n\nb");
  auto lines = Lines(TodayText());
  ASSERT_EQ(lines.size(), 5u);
  std::regex stamp(R"(\[\d\d:\d\d:\d\d\] )");
  for (const auto& line : lines) {
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  }
  EXPECT_EQ(lines[0].substr(0, 11), lines[1].substr(0, 11));
  EXPECT_EQ(lines[0].substr(11), "a");
  EXPECT_EQ(lines[1].substr(11), "b");
  EXPECT_EQ(lines[2].substr(11), "a");
  // An empty middle line is written as the bare 11-character stamp.
  EXPECT_EQ(lines[3], lines[3].substr(0, 11)) << "empty middle line keeps its stamp";
  EXPECT_EQ(lines[4].substr(11), "b");
}

TEST_F(LogTest, EmptyMessagesWriteNothing) {
  // Empty text and text made only of breaks write no line, and the file itself must never be
  // created.
  Log("");
  Log("\n\n");
  EXPECT_EQ(LogWriter{}.Write(""), 0u);
  ASSERT_TRUE(Drain(std::chrono::seconds(30)));
  EXPECT_FALSE(fs::exists(Today()));
}

TEST_F(LogTest, WriterAppendsWithoutStampAndReportsFullLength) {
  std::string line = "2025/03/07 10:00:00 hi\n";
  ASSERT_EQ(line.size(), 23u);
  // The writer adds no stamp and returns the full input length, 23 bytes including the newline.
  EXPECT_EQ(LogWriter{}.Write(line), 23u);
  EXPECT_EQ(TodayText(), line);
}

TEST_F(LogTest, FilesAreOwnerOnlyAndAppended) {
  ASSERT_TRUE(platform::CreateDirectories(LogDir(), platform::Access::kOwnerOnly));
  ASSERT_TRUE(platform::WriteFile(Today(), "earlier\n", platform::Access::kOwnerOnly));
  // A text without a final newline gets one added, which gives "later\n" after the earlier
  // content.
  LogWriter{}.Write("later");
  EXPECT_EQ(TodayText(), "earlier\nlater\n");
  fs::remove(Today());
  // After the file is removed, the next write creates it again.
  LogWriter{}.Write("fresh");
  EXPECT_EQ(TodayText(), "fresh\n");
#ifndef _WIN32  // Windows files carry the profile's ACL, not mode bits
  // The file must be mode 0600 and its directory 0700.
  EXPECT_EQ(fs::status(Today()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(LogDir()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

TEST_F(LogTest, DebugFollowsTheSwitchReadOnce) {
  bool enabled = DebugEnabled();
  // Both variables are flipped to the opposite of the switch read earlier, so the unchanged result
  // proves the switch is read only once.
  platform::ScopedEnv flip("SKERRYMOOR_DEBUG", enabled ? "0" : "1");
  platform::ScopedEnv flipLog("SKERRYMOOR_DEBUG_LOG", enabled ? "0" : "1");
  EXPECT_EQ(DebugEnabled(), enabled) << "the switch is read once";
  Debugf("debug {}", 1);
  if (enabled) {
    EXPECT_THAT(TodayText(), ::testing::EndsWith("debug 1\n"));
  } else {
    EXPECT_EQ(TodayText(), "");
  }
}

TEST_F(LogTest, PathsFollowTheConfigDir) {
  EXPECT_EQ(GetLogDir(), LogDir().string());
  auto path = GetLogPath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, Today());
  // The file is named after today's date as YYYY-MM-DD.log and sits in LogDir.
  EXPECT_TRUE(fs::is_directory(LogDir()));
  // std::regex: gtest's own regex is a reduced one on Windows.
  EXPECT_TRUE(std::regex_match(Today().filename().string(),
                               std::regex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}\.log)")))
      << Today().filename().string();
}

// Many threads, multi-line entries and more entries than the queue holds:
// every entry arrives whole and each thread's entries stay in order.
TEST_F(LogTest, ConcurrentWritersNeverInterleaveEntries) {
  constexpr int kThreads = 4;
  constexpr int kEntries = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEntries; ++i) {
        // Even entries go through Logf and are stamped, odd ones go through LogWriter and are not,
        // which is why the stamp is optional in the pattern below.
        if (i % 2 == 0) {
          Logf("t{} e{} first\nt{} e{} second", t, i, t, i);
        } else {
          LogWriter{}.Write(fmt::format("t{} e{} first\nt{} e{} second\n", t, i, t, i));
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  auto lines = Lines(TodayText());
  // 4 threads times 200 entries times 2 lines gives 1600 lines.
  ASSERT_EQ(lines.size(), size_t{kThreads * kEntries * 2});
  std::vector<int> next(kThreads, 0);
  std::regex pattern(R"((?:\[\d\d:\d\d:\d\d\] )?t(\d) e(\d+) (first|second))");
  for (size_t i = 0; i < lines.size(); i += 2) {
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(lines[i], a, pattern)) << lines[i];
    ASSERT_TRUE(std::regex_match(lines[i + 1], b, pattern)) << lines[i + 1];
    EXPECT_EQ(a[3], "first");
    EXPECT_EQ(b[3], "second");
    EXPECT_EQ(a[1], b[1]);
    EXPECT_EQ(a[2], b[2]);
    int t = std::stoi(a[1]);
    // The two lines of each pair must come from the same thread and entry, and next[t] checks that
    // each thread's entry numbers arrive as 0, 1, 2 and so on.
    EXPECT_EQ(std::stoi(a[2]), next[t]++);
  }
}

TEST_F(LogTest, StandardLoggerRedirectedWritesDatedLinesToTheLog) {
  RedirectStandardLogger();
  // Redirected lines take a "YYYY/MM/DD hh:mm:ss " prefix, and a message that already ends in a
  // newline gets no second break, so two calls give two lines.
  StdLogf("Log rotation: {}", "x");
  StdLog("ends with break\n");
  std::regex dated(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*))");
  auto lines = Lines(TodayText());
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, dated)) << lines[0];
  EXPECT_EQ(m[1], "Log rotation: x");
  ASSERT_TRUE(std::regex_match(lines[1], m, dated)) << lines[1];
  EXPECT_EQ(m[1], "ends with break");
}

TEST_F(LogTest, StandardLoggerMirrorWritesConsoleAndLog) {
  MirrorStandardLoggerToConsole();
  ::testing::internal::CaptureStdout();
  StdLog("mirrored");
  // The console side may end its line with CR LF (Windows text mode).
  std::string console =
      std::regex_replace(::testing::internal::GetCapturedStdout(), std::regex("\r\n"), "\n");
  // Switches back to writing only to the file before the checks run, so the mirrored line is
  // compared with the file as it stands.
  RedirectStandardLogger();
  EXPECT_TRUE(std::regex_match(
      console, std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} mirrored\n")))
      << console;
  EXPECT_EQ(TodayText(), console);
}

// The session's last entry stays last: what any thread logs after it is
// dropped. Run in a child of its own, since the log stays closed for good.
TEST_F(LogTest, NothingFollowsTheLastEntry) {
  // The child runs a thread, and the "threadsafe" style starts the child afresh instead of forking
  // a process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit does not unwind this block's scope, so the fixture's members are reset by hand
  // before the child exits.
  EXPECT_EXIT(
      {
        Log("before");
        LogLast("the end");
        std::thread([] { Log("from a task"); }).join();
        LogWriter().Write("unstamped");
        Log("after");
        std::string text = TodayText();
        appdata_.reset();
        temp_.reset();
        std::fputs(text.c_str(), stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Truly([](const std::string& err) {
        // Only "before" and "the end" may appear. Anything logged later, from another thread, from
        // the writer or from the same thread, must be missing.
        return std::regex_match(
            err, std::regex(R"(\[[0-9:]{8}\] before\r?\n\[[0-9:]{8}\] the end\r?\n)"));
      }));
}

// The file side of a fatal exit is covered by the entry's end-to-end tests.
TEST(FatalTest, WritesTheDatedLineAndExitsOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Fatalf prints one dated line to stderr and exits with code 1.
  EXPECT_EXIT(Fatalf("Failed to initialize database: {}", "boom"), ::testing::ExitedWithCode(1),
              ::testing::Truly([](const std::string& err) {
                return std::regex_match(
                    err, std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                    "Failed to initialize database: boom\r?\n"));
              }));
}

}  // namespace
}  // namespace skerrymoor::activitylog
