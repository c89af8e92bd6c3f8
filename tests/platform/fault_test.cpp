/*
 * Runs death tests for the process-wide fault handler. After InstallFaultHandler, an uncaught
 * exception or a fatal signal must reach the callback with a description and a stack. The process
 * must then end with exit code 1, even when the callback returns. StackTrace must give more than
 * one line.
 */
#include "platform/fault.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace skerrymoor::platform {
namespace {

// Writes what the entry would log, in the same "PANIC: %v\n%s" shape.
void PrintFault(std::string_view what, std::string_view stack) {
  std::string text = "PANIC: " + std::string(what) + "\n" + std::string(stack) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void Throw() { throw std::runtime_error("boom from a task"); }
// Throwing out of a noexcept function makes the runtime call std::terminate, so the exception goes
// uncaught.
void ThrowFromNoexcept() noexcept { Throw(); }

class FaultDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style starts each death test in a fresh run of the test binary, so the handler
  // that the child installs does not touch the parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FaultDeathTest, UncaughtExceptionIsReportedWithStackAndExitsOne) {
  EXPECT_EXIT(
      {
        InstallFaultHandler(PrintFault);
        ThrowFromNoexcept();
      },
      ::testing::ExitedWithCode(1), "PANIC: boom from a task\n.+");
}

TEST_F(FaultDeathTest, FatalSignalsAreReportedAndExitOne) {
  struct Case {
    int number;
    const char* text;
  } cases[] = {
      {SIGSEGV, "PANIC: signal SIGSEGV: segmentation violation"},
      {SIGFPE, "PANIC: signal SIGFPE: floating-point exception"},
      {SIGABRT, "PANIC: signal SIGABRT: abort"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          InstallFaultHandler(PrintFault);
          std::raise(c.number);
        },
        ::testing::ExitedWithCode(1), c.text);
  }
}

TEST_F(FaultDeathTest, CallbackThatReturnsStillExitsOne) {
  EXPECT_EXIT(
      {
        InstallFaultHandler([](std::string_view, std::string_view) {});
        std::abort();
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(StackTraceTest, HasSeveralFrames) {
  std::string trace = StackTrace();
  EXPECT_GE(std::count(trace.begin(), trace.end(), '\n'), 2) << trace;
}

}  // namespace
}  // namespace skerrymoor::platform
