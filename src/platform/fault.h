// The last-resort fault handler: uncaught exceptions and fatal signals.
#pragma once

#include <string>
#include <string_view>

namespace skerrymoor::platform {

// Receives the fault's description ("signal SIGSEGV: segmentation violation",
// or an uncaught exception's what()) and the faulting thread's stack, one frame
// per line. It runs on the faulting thread, at most once per process; it should
// record the fault and end the process. If it returns, the process exits with status 1.
using FaultCallback = void (*)(std::string_view what, std::string_view stack);

// Arms the handler for std::terminate (uncaught exceptions) and the signals
// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. Main thread, once, at start.
void InstallFaultHandler(FaultCallback callback);

// The calling thread's stack, one frame per line. Any thread.
std::string StackTrace();

// What std::terminate was called for: the pending exception's what(), or a
// fixed text when there is none. Shared by the fault handlers of every OS.
std::string DescribeCurrentException();

}  // namespace skerrymoor::platform
