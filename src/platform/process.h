// Child processes: an argument list (no shell), captured or console-attached streams.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace skerrymoor::platform {

enum class Streams {
  kSeparate,  // standard output and standard error captured in two buffers
  kCombined,  // both captured into one buffer (the `out` of the result), in arrival order
  kConsole,   // the child shares our console: its streams are ours, nothing is captured
};

struct ProcessOptions {
  // argv[0] is the program: a bare name is looked up on PATH (FindExecutable),
  // an absolute path is used as it is. The rest are passed unchanged.
  std::vector<std::string> argv;
  Streams streams = Streams::kSeparate;
  // Bytes written to the child's standard input, which is then closed. Without
  // it the child's standard input is the null device (kConsole: our own).
  std::optional<std::string> stdinData;
  // Variables set (value) or removed (nullopt) in the child's environment only,
  // applied in order over a copy of ours.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Kill the child when it runs longer than this.
  std::optional<std::chrono::milliseconds> timeout;
  // Kill the child when this becomes true (polled while waiting).
  const std::atomic<bool>* cancel = nullptr;
  // When set, captured bytes are handed to it as they arrive (`fromStderr` is
  // true for standard error under kSeparate) instead of being collected in the
  // result, so a long-running child can be followed line by line. Called on
  // the thread that runs RunProcess.
  std::function<void(bool fromStderr, std::string_view bytes)> onOutput;
};

struct ProcessResult {
  int exitCode = 0;        // the exit status; 128+N when ended by signal N (POSIX)
  bool timedOut = false;   // ended by the timeout
  bool cancelled = false;  // ended by the cancel flag
  std::string out;         // standard output (kCombined: both streams)
  std::string err;         // standard error (kSeparate only)
};

// Runs the process to its end. Failing to start it (not installed, not
// executable) is an error; a non-zero exit is not — see ExitError.
// An executable that is not found gives an error of kind kNotInstalled.
common::Result<ProcessResult> RunProcess(const ProcessOptions& options);

// The error a tool run reports for a non-zero exit: "exit status N" (kind
// kExitStatus), or the timeout/cancel texts.
common::Error ExitError(const ProcessResult& result);

// Runs the process and turns a non-zero exit into ExitError: the shape most
// callers want.
common::Result<ProcessResult> RunProcessChecked(const ProcessOptions& options);

}  // namespace skerrymoor::platform
