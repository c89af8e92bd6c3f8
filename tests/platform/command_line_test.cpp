#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace skerrymoor::platform {
namespace {

TEST(CommandLineTest, QuotesOnlyWhatTheRuntimeWouldSplitOrUnescape) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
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
  const Case cases[] = {
      {"C:\\tools\\az.cmd", true},   {"C:\\tools\\AZ.CMD", true},
      {"C:\\tools\\gcloud.Bat", true}, {"C:\\tools\\az.cmd.", true},
      {"C:\\tools\\az.cmd. . ", true}, {"C:\\tools\\az.bat   ", true},
      {"C:/tools/az.cmd", true},     {"C:\\tools\\az.exe", false},
      {"C:\\tools\\az.cmd.exe", false}, {"C:\\a.cmd\\az.exe", false},
      {"C:\\tools\\.cmd", false},    {"C:\\tools\\cmd", false},
      {"", false},                   {"...", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsBatchScript(c.path), c.batch) << c.path;
  }
}

TEST(CommandLineTest, BatchCommandLineKeepsEveryArgumentInsideQuotes) {
  auto line = BatchCommandLine("C:\\Program Files\\az.cmd",
                               {"vm", "list", "", "a&b", "\"&x", "trail\\", "--query=[].id", "!P!"});
  ASSERT_TRUE(line) << line.error().Message();
  EXPECT_EQ(*line,
            "cmd.exe /d /e:ON /v:OFF /c \"\"C:\\Program Files\\az.cmd\" vm list \"\" \"a&b\" "
            "\"\"\"&x\" \"trail\\\\\" \"--query=[].id\" \"!P!\"\"");
}

TEST(CommandLineTest, BatchCommandLineRefusesWhatCmdWouldReinterpret) {
  const std::string refusedArgs[] = {
      "%PATH%", "100%", "%", "%CMDCMDLINE:~-1%&echo x", "a\nb", "a\rb", std::string("a\0b", 3),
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

}  // namespace
}  // namespace skerrymoor::platform
