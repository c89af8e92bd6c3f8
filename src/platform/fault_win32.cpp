// Uncaught exceptions and the C run-time's fatal signals; the stack as raw
// return addresses (no symbol lookup in a release build).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <fmt/format.h>
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/fault.h"

namespace skerrymoor::platform {

namespace {

// Set by InstallFaultHandler and read by Report on the faulting thread.
std::atomic<FaultCallback> faultCallback{nullptr};
// The first Report wins; a second call, such as from a terminate during the callback, exits at
// once.
std::atomic<bool> inFault{false};

[[noreturn]] void Report(const std::string& what) {
  if (inFault.exchange(true)) {
    std::_Exit(1);
  }
  // If the callback returns, the process still exits with status 1, and _Exit runs no atexit
  // handlers.
  if (FaultCallback callback = faultCallback.load()) {
    callback(what, StackTrace());
  }
  std::_Exit(1);
}

void OnSignal(int number) {
  // Report never returns, so the cases need no break.
  switch (number) {
    case SIGSEGV:
      Report("signal SIGSEGV: segmentation violation");
    case SIGFPE:
      Report("signal SIGFPE: floating-point exception");
    case SIGILL:
      Report("signal SIGILL: illegal instruction");
    case SIGABRT:
      Report("signal SIGABRT: abort");
    default:
      Report("signal " + std::to_string(number));
  }
}

void OnTerminate() { Report(DescribeCurrentException()); }

}  // namespace

void InstallFaultHandler(FaultCallback callback) {
  faultCallback.store(callback);
  std::set_terminate(OnTerminate);
  for (int number : {SIGSEGV, SIGFPE, SIGILL, SIGABRT}) {
    std::signal(number, OnSignal);
  }
}

std::string StackTrace() {
  void* frames[62];
  // With a skip count of 0 the capture begins at StackTrace itself, so its first frames are this
  // function and its caller.
  USHORT n = ::RtlCaptureStackBackTrace(0, 62, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < n; ++i) {
    out += fmt::format("#{} {}\n", i, frames[i]);
  }
  // An empty capture yields a fixed text instead of an empty stack.
  return out.empty() ? "(stack trace not available)" : out;
}

}  // namespace skerrymoor::platform
