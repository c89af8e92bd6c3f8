// Windows-only: argument quoting against the system's own parser, batch files
// through cmd.exe with hostile arguments, and programs planted in the current
// folder.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// after windows.h
#include <shellapi.h>
// shellapi.h maps FindExecutable to its own FindExecutableA/W.
#undef FindExecutable

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "common/strings.h"
#include "platform/command_line.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/wide_win32.h"

namespace skerrymoor::platform {
namespace {

namespace fs = std::filesystem;

// Splits a command line the way the system does for a new process, then turns each wide argument
// back into UTF-8. The array comes from one system allocation and is freed with LocalFree.
std::vector<std::string> SplitWithSystem(const std::string& commandLine) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(win32::Widen(commandLine).c_str(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) {
    out.push_back(win32::Narrow(argv[i]));
  }
  ::LocalFree(argv);
  return out;
}

TEST(WindowsQuotingTest, RoundTripsThroughCommandLineToArgvW) {
  // Pieces chosen to hit every rule: blanks, quotes, runs of backslashes
  // before quotes and at the end, empty arguments, non-ASCII text.
  const std::string pieces[] = {"a", " ", "\t", "\"", "\\", "\\\\", "é", "&", "%", "^", "x y"};
  // A fixed seed makes every run produce the same 3000 command lines, so a failure can be
  // repeated.
  std::mt19937 rng(20240409);
  for (int round = 0; round < 3000; ++round) {
    // Each round has one to four arguments of zero to six pieces each, so empty arguments and runs
    // of backslashes or quotes occur often.
    std::vector<std::string> args(rng() % 4 + 1);
    for (auto& arg : args) {
      size_t len = rng() % 7;
      for (size_t i = 0; i < len; ++i) {
        arg += pieces[rng() % std::size(pieces)];
      }
    }
    // The program path contains a space, so it must come back whole as the first argument.
    auto line = WindowsCommandLine("C:\\Program Files\\tool.exe", args);
    ASSERT_TRUE(line);
    auto split = SplitWithSystem(*line);
    ASSERT_FALSE(split.empty());
    EXPECT_EQ(split.front(), "C:\\Program Files\\tool.exe");
    std::vector<std::string> rest(split.begin() + 1, split.end());
    ASSERT_EQ(rest, args) << *line;
  }
}

// A folder that is the current folder for the test, holding a batch file that
// records each call and hands its arguments to the helper, which prints them
// one per line, as az.cmd hands them to python.exe.
class BatchFileTest : public ::testing::Test {
 protected:
  // Runs each test inside a new temporary folder that is also the current folder, so anything
  // planted there would be found by a lookup that searched the current folder. TearDown puts the
  // old folder back.
  void SetUp() override {
    auto dir = TempDir::Create("skerrymoor-batch-test-");
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    oldCwd_ = fs::current_path();
    fs::current_path(Dir());
    ASSERT_TRUE(CreateDirectories(Bin(), Access::kOwnerOnly));
    std::string helper = HELPER_CHILD_PATH;
    // %~dp0 is the batch file's own folder, so every call adds a line to bin\calls.log. %* then
    // passes all arguments on to the helper's "args" mode.
    std::string script =
        "@echo off\r\n"
        "echo call>>\"%~dp0calls.log\"\r\n"
        "\"" +
        common::ReplaceAll(helper, "/", "\\") + "\" args %*\r\n";
    ASSERT_TRUE(WriteFile(Bin() / "recorder.cmd", script, Access::kOwnerOnly));
    // The same script goes under both extensions, so that .cmd and .bat are each checked.
    ASSERT_TRUE(WriteFile(Bin() / "recorder.bat", script, Access::kOwnerOnly));
  }
  void TearDown() override { fs::current_path(oldCwd_); }

  fs::path Dir() const { return dir_->Path(); }
  fs::path Bin() const { return Dir() / "bin"; }
  int Calls() const {
    auto log = ReadFile(Bin() / "calls.log");
    // A missing log counts as zero calls. For "call\r\ncall\r\n", the trim removes the final line
    // break and the split on "\n" gives 2.
    return log ? static_cast<int>(common::Split(common::TrimSpace(*log), "\n").size()) : 0;
  }
  // Nothing a hostile argument could have made cmd.exe create.
  void ExpectNoInjectedFiles() const {
    // The hostile arguments redirect into "x", so a file named x in either folder, or a file named
    // PWNED, means cmd.exe ran a command injected by an argument.
    EXPECT_FALSE(fs::exists(Dir() / "x"));
    EXPECT_FALSE(fs::exists(Bin() / "x"));
    EXPECT_FALSE(fs::exists(Dir() / "PWNED"));
  }

  std::optional<TempDir> dir_;
  fs::path oldCwd_;
};

struct Hostile {
  std::string arg;
  // When true, RunProcess must refuse the argument with kUnsafeArgument before the batch file
  // starts. When false, the argument must reach the helper unchanged.
  bool refused;
};

// In this table, redirection, pipes, ampersands, percent signs, quotes, carets, control
// characters, a NUL and an 8192-character argument are refused. Blanks, a lone parenthesis,
// "!PATH!", trailing backslashes, tabs and UTF-8 text pass. "(echo PWNED)" passes, but "(echo
// PWNED>x)" is refused.
const Hostile kHostileArguments[] = {
    {"a&echo PWNED>x", true},
    {"\"&echo PWNED>x", true},
    {"%CMDCMDLINE:~-1%&echo PWNED>x", true},
    {"x^&y", true},
    {")", false},
    {"(echo PWNED>x)", true},
    {"!PATH!", false},
    {"a b", false},
    {"trail\\", false},
    {"trail\\\\", false},
    {"", false},
    {"|echo PWNED>x", true},
    {"&&echo PWNED>x", true},
    {"||echo PWNED>x", true},
    {">x", true},
    {"<x", true},
    {"a|b", true},
    {"^", true},
    {"^^\"^", true},
    {"\"", true},
    {"\\\"&echo PWNED>x", true},
    {"\\\\\"&echo PWNED>x", true},
    {"a\"b\"c&echo PWNED>x", true},
    {"\"a b\" \"c\"", true},
    {";echo PWNED>x", true},
    {",=;", false},
    {"(echo PWNED)", false},
    {"@echo PWNED", false},
    {"/c echo PWNED", false},
    {"@echo PWNED>x", true},
    {"/c echo PWNED>x", true},
    {"tab\there", false},
    {"--query=[?name=='x'].id", false},
    {"C:\\path with space\\file.txt", false},
    {"a=b,c;d", false},
    {"*?", false},
    {"%PATH%", true},
    {"100%", true},
    {"%", true},
    {"a\nb&echo PWNED>x", true},
    {"a\rb", true},
    {std::string("a\0b", 3), true},
    {"a\x0b"
     "b",
     true},
    {"a\x0c"
     "b",
     true},
    {"a\x1a"
     "b",
     true},
    {"Jos\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", false},
    {std::string(8192, 'a'), true},
};

TEST_F(BatchFileTest, HostileArgumentsArriveIntactOrAreRefused) {
  for (const fs::path& script : {Bin() / "recorder.cmd", Bin() / "recorder.bat"}) {
    // "first" and "last" surround the hostile argument, so one that was split, merged or shifted
    // changes the printed lines.
    for (const auto& h : kHostileArguments) {
      int callsBefore = Calls();
      ProcessOptions o;
      o.argv = {win32::PathToUtf8(script), "first", h.arg, "last"};
      auto r = RunProcess(o);
      if (h.refused) {
        ASSERT_FALSE(r) << h.arg;
        EXPECT_TRUE(r.error().Is(kUnsafeArgument)) << h.arg;
        // The call log must not grow, which shows that cmd.exe was never started.
        EXPECT_EQ(Calls(), callsBefore) << "started although refused: " << h.arg;
      } else {
        ASSERT_TRUE(r) << h.arg << ": " << r.error().Message();
        EXPECT_EQ(r->exitCode, 0) << h.arg;
        // cmd.exe writes CRLF line ends, so they are turned into LF before the exact comparison.
        EXPECT_EQ(common::ReplaceAll(r->out, "\r\n", "\n"), "first\n" + h.arg + "\nlast\n")
            << "argument: " << h.arg;
        EXPECT_EQ(Calls(), callsBefore + 1) << h.arg;
      }
      ExpectNoInjectedFiles();
    }
  }
}

TEST_F(BatchFileTest, TrailingDotsAndCaseDoNotHideABatchFile) {
  std::string script = win32::PathToUtf8(Bin() / "recorder.cmd");
  // A trailing dot, a trailing ". ." and upper case all name the same .cmd file on Windows. Each
  // must still be treated as a batch file.
  for (const std::string& name : {script + ".", script + ". .", common::ToUpper(script)}) {
    // Known as a batch file, so an argument only an .exe may take is refused.
    ProcessOptions o;
    o.argv = {name, "a&echo PWNED>x"};
    auto r = RunProcess(o);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().Is(kUnsafeArgument)) << name;
    // An argument with blanks and parentheses but no unsafe characters still passes to the batch
    // file intact.
    o.argv = {name, "a b(c)"};
    r = RunProcess(o);
    ASSERT_TRUE(r) << name << ": " << r.error().Message();
    EXPECT_EQ(common::ReplaceAll(r->out, "\r\n", "\n"), "a b(c)\n") << name;
    ExpectNoInjectedFiles();
  }
}

TEST_F(BatchFileTest, BareNameFindsTheCmdOnPathNeverTheCurrentFolder) {
  // Planted in the current folder: an az.exe (the helper itself) and an
  // az.bat that would leave a mark.
  ASSERT_TRUE(fs::copy_file(win32::PathFromUtf8(HELPER_CHILD_PATH), Dir() / "az.exe"));
  ASSERT_TRUE(
      WriteFile(Dir() / "az.bat", "@echo planted>\"%~dp0planted\"\r\n", Access::kOwnerOnly));
  ASSERT_TRUE(
      WriteFile(Dir() / "az.cmd", "@echo planted>\"%~dp0planted\"\r\n", Access::kOwnerOnly));
  // The only az on an absolute PATH entry is the recorder copy, whose output shows that it was the
  // one run.
  fs::copy_file(Bin() / "recorder.cmd", Bin() / "az.cmd");

  {
    // This PATH starts with ".", an empty entry and a relative "bin", and the absolute bin folder
    // is what the lookup is expected to return.
    ScopedEnv path("PATH", ".;;bin;" + win32::PathToUtf8(Bin()));
    EXPECT_EQ(FindExecutable("az"), Bin() / "az.cmd");
    ProcessOptions o;
    o.argv = {"az", "vm", "list", "a b;c"};
    auto r = RunProcess(o);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(common::ReplaceAll(r->out, "\r\n", "\n"), "vm\nlist\na b;c\n");
  }
  {
    // Not on PATH at all: not installed, whatever sits in the current folder.
    ScopedEnv path("PATH", ".;" + win32::PathToUtf8(Dir() / "empty"));
    ProcessOptions o;
    o.argv = {"az", "version"};
    auto r = RunProcess(o);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(common::kNotInstalled));
    o.argv = {"az.exe", "args", "x"};
    EXPECT_FALSE(RunProcess(o));
    o.argv = {".\\az.exe", "args", "x"};
    EXPECT_FALSE(RunProcess(o));
  }
  // No planted script ever ran, since each one would have written this file.
  EXPECT_FALSE(fs::exists(Dir() / "planted"));
  ExpectNoInjectedFiles();
}

TEST_F(BatchFileTest, ExtensionsAreTriedExeThenCmdThenBat) {
  // The files are added in the order bat, cmd, exe, and each new one must take over the lookup:
  // exe first, then cmd, then bat.
  ASSERT_TRUE(WriteFile(Bin() / "tool.bat", "@echo bat\r\n", Access::kOwnerOnly));
  ScopedEnv path("PATH", win32::PathToUtf8(Bin()));
  EXPECT_EQ(FindExecutable("tool"), Bin() / "tool.bat");
  ASSERT_TRUE(WriteFile(Bin() / "tool.cmd", "@echo cmd\r\n", Access::kOwnerOnly));
  EXPECT_EQ(FindExecutable("tool"), Bin() / "tool.cmd");
  fs::copy_file(win32::PathFromUtf8(HELPER_CHILD_PATH), Bin() / "tool.exe");
  EXPECT_EQ(FindExecutable("tool"), Bin() / "tool.exe");
  // A name that already has an extension finds that exact file.
  EXPECT_EQ(FindExecutable("tool.bat"), Bin() / "tool.bat");
}

TEST_F(BatchFileTest, TimeoutEndsTheWholeTree) {
  // cmd.exe runs the helper; killing cmd.exe alone would leave the helper.
  std::string helper = common::ReplaceAll(HELPER_CHILD_PATH, "/", "\\");
  ASSERT_TRUE(
      WriteFile(Bin() / "slow.cmd", "@\"" + helper + "\" sleep 20000\r\n", Access::kOwnerOnly));
  ProcessOptions o;
  // The child is cmd.exe, which runs the helper for 20 s. A 500 ms time-out that returns with
  // timedOut set shows that the whole tree was ended and the test did not wait.
  o.argv = {win32::PathToUtf8(Bin() / "slow.cmd")};
  o.timeout = std::chrono::milliseconds(500);
  auto r = RunProcess(o);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->timedOut);
}

// The quit cancels the tool calls under way: the tool's own children (the
// Python behind az.cmd) go with it, as they do on a time-out.
TEST(WindowsProcessTest, ACancelOrTimeOutEndsTheChildsChildrenToo) {
  // The same run is done twice: once ended through the cancel flag and once by a 500 ms time-out.
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancel" : "time-out");
    std::atomic<bool> stop{false};
    std::string seen;
    ProcessOptions o;
    o.argv = {HELPER_CHILD_PATH, "hang", "60000"};
    o.streams = Streams::kCombined;
    if (cancel) {
      // Only the cancel case points the options at the flag. In the time-out case the callback
      // still sets stop, but nothing reads it.
      o.cancel = &stop;
    } else {
      o.timeout = std::chrono::milliseconds(500);
    }
    o.onOutput = [&](bool, std::string_view bytes) {
      seen.append(bytes);
      // The first newline comes after "pid N", so the grandchild exists before the cancel is asked
      // for.
      if (seen.find('\n') != std::string::npos) {
        stop = true;  // the grandchild is started: cancel now
      }
    };
    auto r = RunProcess(o);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(cancel ? r->cancelled : r->timedOut);
    ASSERT_TRUE(seen.starts_with("pid ")) << seen;
    // atol reads the grandchild's id from the digits after "pid ".
    const DWORD grandchild = static_cast<DWORD>(std::atol(seen.c_str() + 4));
    // A handle opened with SYNCHRONIZE is enough to wait on. A null handle is taken to mean the
    // process has already gone.
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, grandchild);
    if (h != nullptr) {  // else already gone
      EXPECT_EQ(::WaitForSingleObject(h, 10000), WAIT_OBJECT_0)
          << "the grandchild " << grandchild << " outlived its tool";
      ::CloseHandle(h);
    }
  }
}

TEST(WindowsProcessTest, OnOutputReceivesEachStreamInsteadOfTheResult) {
  ProcessOptions o;
  o.argv = {HELPER_CHILD_PATH, "both", "to-out", "to-err"};
  std::string out, err;
  o.onOutput = [&](bool fromStderr, std::string_view bytes) {
    (fromStderr ? err : out).append(bytes);
  };
  auto r = RunProcess(o);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(out, "to-out");
  EXPECT_EQ(err, "to-err");
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "");
}

TEST(WindowsEnvTest, ChildSeesOverridesWithoutCaseAndParentIsUnchanged) {
  // Windows environment names ignore case, so the upper-case override must replace this mixed-case
  // variable in the child.
  ScopedEnv mixed("SkerryMixedCase", "parent");
  ProcessOptions o;
  o.argv = {HELPER_CHILD_PATH, "env", "SKERRYMIXEDCASE"};
  o.env = {{"SKERRYMIXEDCASE", "child"}};
  auto r = RunProcess(o);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->out, "child");
  // The parent keeps its own value, read both through GetEnv and through the C runtime's getenv.
  EXPECT_EQ(GetEnv("SkerryMixedCase"), "parent");
  EXPECT_STREQ(std::getenv("SkerryMixedCase"), "parent");
}

TEST(WindowsPathsTest, HomeIsUserProfileElseHomeDriveAndPath) {
  {
    ScopedEnv profile("USERPROFILE", "C:\\Users\\someone");
    // USERPROFILE is used when it is set.
    EXPECT_EQ(HomeDir().value(), fs::path(L"C:\\Users\\someone"));
  }
  {
    ScopedEnv profile("USERPROFILE", std::nullopt);
    ScopedEnv drive("HOMEDRIVE", "D:");
    ScopedEnv path("HOMEPATH", "\\home\\someone");
    // Without USERPROFILE, the home folder is HOMEDRIVE followed by HOMEPATH: "D:" +
    // "\home\someone".
    EXPECT_EQ(HomeDir().value(), fs::path(L"D:\\home\\someone"));
  }
  {
    // An empty USERPROFILE counts as missing, and with no drive and path either, HomeDir reports
    // an error.
    ScopedEnv profile("USERPROFILE", "");
    ScopedEnv drive("HOMEDRIVE", std::nullopt);
    ScopedEnv path("HOMEPATH", std::nullopt);
    EXPECT_FALSE(HomeDir());
  }
}

}  // namespace
}  // namespace skerrymoor::platform
