#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/fault.h"

namespace skerrymoor::platform {

namespace {

std::atomic<FaultCallback> faultCallback{nullptr};
std::atomic<bool> inFault{false};

// Room to run the handler when the fault is a stack overflow.
alignas(16) char altStack[64 * 1024];

constexpr struct {
  int number;
  const char* text;
} kSignals[] = {
    {SIGSEGV, "signal SIGSEGV: segmentation violation"},
    {SIGBUS, "signal SIGBUS: bus error"},
    {SIGFPE, "signal SIGFPE: floating-point exception"},
    {SIGILL, "signal SIGILL: illegal instruction"},
    {SIGABRT, "signal SIGABRT: abort"},
};

[[noreturn]] void Report(const std::string& what) {
  if (inFault.exchange(true)) {
    ::_exit(1);  // a fault while reporting a fault
  }
  // Recording the fault is not async-signal-safe (it allocates and takes
  // locks); if it hangs on a lock the faulting code held, the alarm ends us.
  ::alarm(10);
  std::string stack = StackTrace();
  if (FaultCallback callback = faultCallback.load()) {
    callback(what, stack);
  }
  ::_exit(1);
}

void OnSignal(int number, siginfo_t*, void*) {
  for (const auto& s : kSignals) {
    if (s.number == number) {
      Report(s.text);
    }
  }
  Report("signal " + std::to_string(number));
}

void OnTerminate() { Report(DescribeCurrentException()); }

}  // namespace

void InstallFaultHandler(FaultCallback callback) {
  faultCallback.store(callback);
  std::set_terminate(OnTerminate);
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = OnSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (const auto& s : kSignals) {
    ::sigaction(s.number, &sa, nullptr);
  }
}

std::string StackTrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (symbols != nullptr) {
      out += symbols[i];
    } else {
      out += std::to_string(reinterpret_cast<uintptr_t>(frames[i]));
    }
    if (i + 1 < n) {
      out += '\n';
    }
  }
  std::free(symbols);
  return out;
}

}  // namespace skerrymoor::platform
