/*
 * Holds the platform-independent steps of running a child: turning a finished result into an
 * error, and resolving argv[0] before either platform's RunProcess starts it.
 */
#include "platform/process.h"

#include <fmt/format.h>

#include "platform/paths.h"
#include "platform/process_start.h"

namespace skerrymoor::platform {

common::Error ExitError(const ProcessResult& result) {
  // Timeout is tested before cancel, so a result with both flags reports the timeout.
  if (result.timedOut) {
    return common::Error("process timed out", &common::kTimeout);
  }
  if (result.cancelled) {
    return common::Error("process cancelled", &common::kCancelled);
  }
  return common::Error(fmt::format("exit status {}", result.exitCode), &common::kExitStatus);
}

common::Result<ProcessResult> RunProcessChecked(const ProcessOptions& options) {
  auto result = RunProcess(options);
  if (!result) {
    return result;
  }
  // Any of the three makes the run fail with ExitError's text and kind.
  if (result->exitCode != 0 || result->timedOut || result->cancelled) {
    return common::Fail(ExitError(*result));
  }
  return result;
}

namespace detail {

common::Result<std::filesystem::path> ProgramToRun(const ProcessOptions& options) {
  if (options.argv.empty()) {
    return common::Fail("exec: no program given");
  }
  const std::string& program = options.argv.front();
  // A relative path with a separator is refused by FindExecutable and ends as not installed here.
  auto resolved = FindExecutable(program);
  if (!resolved) {
    return common::FailKind(
        common::kNotInstalled,
        fmt::format("exec: \"{}\": executable file not found in $PATH", program));
  }
  return *resolved;
}

}  // namespace detail

}  // namespace skerrymoor::platform
