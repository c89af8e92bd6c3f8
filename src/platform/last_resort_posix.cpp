// The clean-up of last_resort.h on POSIX: unlink, and SIGKILL to the process
// group; the ending signals run it, then take their usual course.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/last_resort.h"
#include "platform/last_resort_internal.h"

namespace skerrymoor::platform {

namespace last_resort {

void RemoveFile(const char* path) { ::unlink(path); }

void EndGroup(std::intptr_t group) { ::kill(-static_cast<pid_t>(group), SIGKILL); }

}  // namespace last_resort

namespace {

constexpr int kCleanUpSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

void CleanUpThenEnd(int sig) {
  RunLastResortCleanup();
  // Then the signal's usual effect: the process ends with it.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void InstallLastResortHandlers() {
  std::atexit(RunLastResortCleanup);
  for (int sig : kCleanUpSignals) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) {
      continue;  // started ignoring it (nohup): keep that
    }
    struct sigaction sa {};
    sa.sa_handler = CleanUpThenEnd;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace skerrymoor::platform
