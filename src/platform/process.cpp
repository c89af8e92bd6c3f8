#include <fmt/format.h>

#include "platform/process.h"

namespace skerrymoor::platform {

common::Error ExitError(const ProcessResult& result) {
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
  if (result->exitCode != 0 || result->timedOut || result->cancelled) {
    return common::Fail(ExitError(*result));
  }
  return result;
}

}  // namespace skerrymoor::platform
