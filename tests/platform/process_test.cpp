/*
 * Runs the helper program at HELPER_CHILD_PATH in its different modes to check RunProcess. The
 * checks cover argument passing, split or merged output, feeding standard input, large output,
 * exit codes, time-outs, environment changes, leftover grandchildren and the output callback. A
 * non-zero exit or a time-out comes back as a successful result with exitCode or timedOut set.
 * Only ExitError or RunProcessChecked turns such a result into an error.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>
#endif

namespace skerrymoor::platform {
namespace {

// Puts the helper path in front of the mode and its arguments, with separate streams unless the
// caller asks otherwise.
ProcessOptions Helper(std::vector<std::string> args, Streams streams = Streams::kSeparate) {
  ProcessOptions o;
  o.argv = {HELPER_CHILD_PATH};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.streams = streams;
  return o;
}

TEST(ProcessTest, PassesArgumentsUnchangedWithoutAShell) {
  // The helper prints each argument on its own line. If a shell took part, the spaces, "$(touch
  // x)", the empty argument and the quotes would not all come back exactly as given.
  auto r = RunProcess(Helper({"args", "a b", "$(touch x)", "", "'q'"}));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->out, "a b\n$(touch x)\n\n'q'\n");
  EXPECT_EQ(r->exitCode, 0);
}

TEST(ProcessTest, SeparatesOrCombinesStreams) {
  auto separate = RunProcess(Helper({"both", "out", "err"}));
  ASSERT_TRUE(separate);
  EXPECT_EQ(separate->out, "out");
  EXPECT_EQ(separate->err, "err");

  auto combined = RunProcess(Helper({"both", "out", "err"}, Streams::kCombined));
  ASSERT_TRUE(combined);
  // In combined mode the error text is appended to the output in the order written, and err stays
  // empty.
  EXPECT_EQ(combined->out, "outerr");
  EXPECT_EQ(combined->err, "");
}

TEST(ProcessTest, FeedsStandardInput) {
  auto o = Helper({"stdin"});
  // If all of the input had to be written before any output was read, the child and the parent
  // would each wait on a full pipe. Getting all 300000 bytes back shows that both are handled
  // together.
  o.stdinData = std::string(300000, 'z');  // larger than a pipe buffer
  auto r = RunProcess(o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), 300000u);
}

TEST(ProcessTest, ReadsLargeOutput) {
  auto r = RunProcess(Helper({"big", "20480"}));  // 20 MiB
  ASSERT_TRUE(r);
  // That is 20480 × 1024 = 20971520 bytes, read in full.
  EXPECT_EQ(r->out.size(), 20480u * 1024u);
}

TEST(ProcessTest, ExitStatusIsReportedNotAnError) {
  auto r = RunProcess(Helper({"exit", "3"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 3);
  // ExitError turns the result into a kExitStatus error; RunProcessChecked returns that same error
  // instead of a result.
  EXPECT_EQ(ExitError(*r).Message(), "exit status 3");
  EXPECT_TRUE(ExitError(*r).Is(common::kExitStatus));

  auto checked = RunProcessChecked(Helper({"exit", "3"}));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().Message(), "exit status 3");
}

TEST(ProcessTest, MissingProgramIsNotInstalledError) {
  ProcessOptions o;
  o.argv = {"skerrymoor-no-such-tool-xyz", "--version"};
  auto r = RunProcess(o);
  ASSERT_FALSE(r);
  // A program missing from PATH fails before it starts, with the kNotInstalled kind and a message
  // that quotes the name.
  EXPECT_TRUE(r.error().Is(common::kNotInstalled));
  EXPECT_EQ(r.error().Message(),
            "exec: \"skerrymoor-no-such-tool-xyz\": executable file not found in $PATH");
}

TEST(ProcessTest, TimeoutKillsTheChild) {
  auto o = Helper({"sleep", "10000"});
  // The helper would sleep for 10 s. Ending within 5 s, with timedOut set, shows that the child
  // was killed at 200 ms and not waited for.
  o.timeout = std::chrono::milliseconds(200);
  auto start = std::chrono::steady_clock::now();
  auto r = RunProcess(o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(ExitError(*r).Is(common::kTimeout));
}

TEST(ProcessTest, EnvironmentChangesReachOnlyTheChild) {
  auto o = Helper({"env", "SKERRYMOOR_TEST_SECRET"});
  o.env = {{"SKERRYMOOR_TEST_SECRET", "s3cret"}};
  auto r = RunProcess(o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "s3cret");
  // The override was given only to the child, so the test's own environment still has no such
  // variable.
  EXPECT_EQ(std::getenv("SKERRYMOOR_TEST_SECRET"), nullptr);

  // A nullopt value removes the variable from the child's environment, and the helper reports it
  // as "<unset>".
  o.env = {{"HOME", std::nullopt}};
  o.argv.back() = "HOME";
  r = RunProcess(o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "<unset>");
}

}  // namespace
}  // namespace skerrymoor::platform

namespace skerrymoor::platform {
namespace {

// A tool may leave a background process behind (a browser started for a
// sign-in) that holds our pipes: the run ends with the tool, keeping what the
// tool wrote, instead of waiting for the leftover.
TEST(ProcessTest, EndsWhenTheChildExitsThoughAGrandchildHoldsThePipes) {
  // Both stream modes are tried, because merged output may share one pipe that the grandchild also
  // holds.
  for (Streams streams : {Streams::kSeparate, Streams::kCombined}) {
    const auto start = std::chrono::steady_clock::now();
    auto r = RunProcess(Helper({"grandchild", "30000"}, streams));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->exitCode, 0);
    EXPECT_EQ(r->out, "started");
    EXPECT_FALSE(r->timedOut);
    // Far below the grandchild's 30 s: the run did not wait for it.
    EXPECT_LT(took, std::chrono::seconds(15));
  }
  std::string seen;
  auto o = Helper({"grandchild", "30000"});
  // With a callback set, the text written before the tool exits still reaches the callback, not
  // only the collected result.
  o.onOutput = [&](bool, std::string_view bytes) { seen.append(bytes); };
  auto r = RunProcess(o);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(seen, "started");
}

#ifndef _WIN32
// A hung tool's own children (the program behind the az or gcloud script)
// outlived the time-out that ended the tool: the whole tree goes.
TEST(ProcessTest, ATimeOutEndsTheChildsChildrenToo) {
  // Each mode runs once; the helper prints "pid N" for the grandchild it starts and then hangs.
  for (Streams streams : {Streams::kSeparate, Streams::kCombined}) {
    auto o = Helper({"hang", "60000"}, streams);
    o.timeout = std::chrono::milliseconds(500);
    auto r = RunProcess(o);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(r->timedOut);
    ASSERT_TRUE(r->out.starts_with("pid ")) << r->out;
    // atoi reads the digits after the four characters of "pid " and stops at the newline.
    const pid_t grandchild = std::atoi(r->out.c_str() + 4);
    ASSERT_GT(grandchild, 0);
    // Gone, or a zombie waiting for whoever adopted it.
    auto alive = [grandchild] {
      // Signal 0 only tests whether the process exists; a failure means it has already been
      // reaped.
      if (::kill(grandchild, 0) != 0) {
        return false;
      }
      // The third field of /proc/<pid>/stat is the state; "Z" marks a zombie, which counts as
      // ended.
      std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
      std::string pid, name, state;
      stat >> pid >> name >> state;
      return state != "Z";
    };
    // The killed tree may take a moment to die, so the check polls every 20 ms for up to 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (alive() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(alive()) << "the grandchild " << grandchild << " outlived the time-out";
  }
}
#endif

TEST(ProcessTest, StreamsOutputToTheCallbackWhenOneIsSet) {
  auto o = Helper({"both", "out", "err"});
  std::string out, err;
  o.onOutput = [&](bool fromStderr, std::string_view bytes) {
    (fromStderr ? err : out).append(bytes);
  };
  auto r = RunProcess(o);
  ASSERT_TRUE(r);
  EXPECT_EQ(out, "out");
  EXPECT_EQ(err, "err");
  // Output handed to the callback is not also kept in the result, so both fields stay empty.
  EXPECT_EQ(r->out, "");  // handed over, not collected twice
  EXPECT_EQ(r->err, "");
}

}  // namespace
}  // namespace skerrymoor::platform
