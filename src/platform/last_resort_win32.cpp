// The clean-up of last_resort.h on Windows: DeleteFileW, and the job ended;
// the console events run it, then go on to the default handler.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdlib>

#include "platform/last_resort.h"
#include "platform/last_resort_internal.h"

namespace skerrymoor::platform {

namespace last_resort {

void RemoveFile(const wchar_t* path) { ::DeleteFileW(path); }

void EndGroup(std::intptr_t group) {
  ::TerminateJobObject(reinterpret_cast<HANDLE>(group), 1);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace last_resort

namespace {

// Runs on a thread of its own; FALSE hands the event on (in the end to the
// default handler, which ends the process).
BOOL WINAPI CleanUpOnControl(DWORD) {
  RunLastResortCleanup();
  return FALSE;
}

}  // namespace

void InstallLastResortHandlers() {
  std::atexit(RunLastResortCleanup);
  ::SetConsoleCtrlHandler(CleanUpOnControl, TRUE);
}

}  // namespace skerrymoor::platform
