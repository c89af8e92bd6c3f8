/*
 * Checks how Windows command lines are built. QuoteWindowsArgument adds quotes and escapes only
 * where needed, and WindowsCommandLine quotes the program and refuses input it cannot carry.
 * IsBatchScript recognises .cmd and .bat paths. BatchCommandLine runs a script through cmd.exe and
 * refuses, with kUnsafeArgument, any text that cmd.exe would expand or split, and any line longer
 * than cmd.exe takes.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace skerrymoor::platform {
namespace {

TEST(CommandLineTest, QuotesOnlyWhatTheRuntimeWouldSplitOrUnescape) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  // Backslashes are escaped only where a quote follows them, and that includes the closing quote
  // added around an argument with a space.
  const Case cases[] = {
      {"plain", "plain"},
      {"C:\\dir\\file", "C:\\dir\\file"},  // backslashes alone are literal
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"trail\\ space\\", "\"trail\\ space\\\\\""},  // doubled before the closing quote
      {"a\\\"b", "\"a\\\\\\\"b\""},                  // 1 backslash + quote -> 3 + quote
      {"\"", "\"\\\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteWindowsArgument(c.arg), c.quoted) << c.arg;
  }
}

TEST(CommandLineTest, ProgramIsQuotedAndMayNotHoldQuotes) {
  EXPECT_EQ(WindowsCommandLine("C:\\Program Files\\x.exe", {"a", "b c"}).value(),
            "\"C:\\Program Files\\x.exe\" a \"b c\"");
  // A quote in the program path cannot be carried, so it is refused and not escaped. A NUL byte in
  // an argument is refused too.
  auto bad = WindowsCommandLine("C:\\x\".exe", {});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(kUnsafeArgument));
  EXPECT_FALSE(WindowsCommandLine("C:\\x.exe", {std::string("a\0b", 3)}));
}

TEST(CommandLineTest, BatchDetectionIgnoresCaseAndWhatWindowsStrips) {
  struct Case {
    std::string path;
    bool batch;
  };
  // Trailing dots and spaces are dropped before the extension is compared, and only the last path
  // component counts. A name that is only the extension is not a batch script.
  const Case cases[] = {
      {"C:\\tools\\az.cmd", true},
      {"C:\\tools\\AZ.CMD", true},
      {"C:\\tools\\gcloud.Bat", true},
      {"C:\\tools\\az.cmd.", true},
      {"C:\\tools\\az.cmd. . ", true},
      {"C:\\tools\\az.bat   ", true},
      {"C:/tools/az.cmd", true},
      {"C:\\tools\\az.exe", false},
      {"C:\\tools\\az.cmd.exe", false},
      {"C:\\a.cmd\\az.exe", false},
      {"C:\\tools\\.cmd", false},
      {"C:\\tools\\cmd", false},
      {"", false},
      {"...", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsBatchScript(c.path), c.batch) << c.path;
  }
}

TEST(CommandLineTest, BatchCommandLineKeepsEveryArgumentInsideQuotes) {
  auto line = BatchCommandLine("C:\\Program Files\\az.cmd",
                               {"vm", "list", "", "a b", "(x)", "trail\\", "--query=[].id", "!P!",
                                "Jos\xc3\xa9", "a,b;c=d", "tab\there"});
  ASSERT_TRUE(line) << line.error().Message();
  // Everything after /c sits inside one outer pair of quotes. Arguments that are empty or hold
  // spaces, punctuation or a trailing backslash are quoted, and plain words stay bare.
  EXPECT_EQ(
      *line,
      "cmd.exe /d /e:ON /v:OFF /c \"\"C:\\Program Files\\az.cmd\" vm list \"\" \"a b\" "
      "\"(x)\" \"trail\\\\\" \"--query=[].id\" \"!P!\" Jos\xc3\xa9 \"a,b;c=d\" \"tab\there\"\"");
}

TEST(CommandLineTest, BatchCommandLineRefusesWhatCmdWouldReinterpret) {
  const std::string refusedArgs[] = {
      "%PATH%",
      "100%",
      "%",
      "%CMDCMDLINE:~-1%&echo x",
      "a\nb",
      "a\rb",
      std::string("a\0b", 3),
      // Signs only the inner-quote form could carry, which the programs behind
      // batch tools split differently.
      "\"",
      "a\"b",
      "a&b",
      "a|b",
      "<x",
      ">x",
      "x^y",
      "^",
      // Control characters: cmd.exe delimiters and the end-of-file mark.
      "a\x0b"
      "b",
      "a\x0c"
      "b",
      "a\x1a"
      "b",
      "a\x01"
      "b",
      "a\x7f"
      "b",
  };
  for (const auto& arg : refusedArgs) {
    auto line = BatchCommandLine("C:\\t\\az.cmd", {"ok", arg});
    ASSERT_FALSE(line) << arg;
    EXPECT_TRUE(line.error().Is(kUnsafeArgument)) << arg;
  }
  const std::string refusedScripts[] = {
      "C:\\t\\a\"z.cmd", "C:\\t^\\az.cmd", "C:\\%T%\\az.cmd", "C:\\t\\", "",
  };
  for (const auto& script : refusedScripts) {
    EXPECT_FALSE(BatchCommandLine(script, {"ok"})) << script;
  }
}

// cmd.exe runs lines of at most 8,191 characters (UTF-16 units, not bytes).
TEST(CommandLineTest, BatchCommandLineRefusesLinesLongerThanCmdTakes) {
  const std::string script = "C:\\t\\az.cmd";
  auto fixed = BatchCommandLine(script, {""});
  ASSERT_TRUE(fixed);
  // The empty argument adds two quote characters that a bare run of a's does not need. If that
  // line is 40 long, room is 8191 - 38 = 8153, and the line with room a's is exactly 8191.
  const size_t room = 8191 - (fixed->size() - 2);  // what one unquoted argument may fill
  EXPECT_TRUE(BatchCommandLine(script, {std::string(room, 'a')}));
  auto tooLong = BatchCommandLine(script, {std::string(room + 1, 'a')});
  ASSERT_FALSE(tooLong);
  EXPECT_TRUE(tooLong.error().Is(kUnsafeArgument));
  // Two UTF-8 bytes, one character: the same room holds as many as "a".
  std::string accented;
  // These are room characters in twice as many bytes, and they must still fit, so the limit counts
  // characters and not bytes.
  for (size_t i = 0; i < room; ++i) {
    accented += "\xc3\xa9";
  }
  EXPECT_TRUE(BatchCommandLine(script, {accented}));
  EXPECT_FALSE(BatchCommandLine(script, {std::string(8192, 'a')}));
}

}  // namespace
}  // namespace skerrymoor::platform
