#include "cloud/real_runners.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "cloud/provider_log.h"
#include "common/strings.h"
#include "platform/process.h"

namespace skerrymoor::cloud {

namespace {

constexpr size_t kLogOutputLimit = 500;
// What a log entry keeps of a tool's output where it is logged whole (a
// failure's output, Vultr's answers, standard error): far more than any real
// message, far less than a tool gone wild (megabytes per listing would reach
// the day log and the log panel on every refresh).
constexpr size_t kLogWholeOutputLimit = 64 * 1024;

std::string CapForLog(std::string_view text) {
  if (text.size() <= kLogWholeOutputLimit) {
    return std::string(text);
  }
  return fmt::format("{}... ({} more bytes)", text.substr(0, kLogWholeOutputLimit),
                     text.size() - kLogWholeOutputLimit);
}

std::atomic<int64_t> callLimitMs{ToolTimeLimits{}.call.count()};
std::atomic<int64_t> changeLimitMs{ToolTimeLimits{}.change.count()};

// The verbs of the calls that change a box, in the five tools' words.
constexpr std::array<std::string_view, 20> kChangeVerbs = {
    "create",
    "delete",
    "resize",
    "start",
    "stop",
    "deallocate",
    "restart",
    "reboot",
    "run-instances",
    "terminate-instances",
    "start-instances",
    "stop-instances",
    "modify-instance-attribute",
    "poweron",
    "poweroff",
    "change-type",
    "halt",
    "reinstall",
    "wait",
    "rebuild",
};

// Whether a call changes a box, by its verbs (the words before the first flag).
bool ChangesABox(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.starts_with('-')) {
      break;
    }
    if (std::find(kChangeVerbs.begin(), kChangeVerbs.end(), arg) != kChangeVerbs.end()) {
      return true;
    }
  }
  return false;
}

// Set at the quit: the calls under way are ended (their whole process
// group) and new ones end at once. Listings and look-ups first; the calls
// that change a box only when the user leaves while one is still running.
std::atomic<bool> cancelCalls{false};
std::atomic<bool> cancelChanges{false};

// The tool calls running now, so that the quit can wait for the ones it ended.
std::mutex inFlightMu;
std::condition_variable inFlightDone;
int inFlight = 0;

// RunProcess, counted in `inFlight` while it runs.
common::Result<platform::ProcessResult> RunTool(const platform::ProcessOptions& options) {
  {
    std::lock_guard lock(inFlightMu);
    ++inFlight;
  }
  auto run = platform::RunProcess(options);
  {
    std::lock_guard lock(inFlightMu);
    --inFlight;
  }
  inFlightDone.notify_all();
  return run;
}

platform::ProcessOptions ToolOptions(std::string_view tool, const std::vector<std::string>& args,
                                     platform::Streams streams) {
  platform::ProcessOptions o;
  o.timeout = ToolTimeLimit(args);
  o.cancel = ChangesABox(args) ? &cancelChanges : &cancelCalls;
  o.argv.reserve(args.size() + 1);
  o.argv.emplace_back(tool);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.streams = streams;
  // hcloud dumps every request and answer, tokens included, when this is set
  // to anything; such output can end up in the log.
  o.env.emplace_back(std::string(kHcloudDebugVariable), std::nullopt);
  return o;
}

// az and gcloud share their shape: separate streams, stdout returned even on
// failure, stderr only logged. A run that exits 0 with `partialWarning` on
// standard error (when given) still fails with `partialError`.
CommandResult RunSeparate(std::string_view tool, const std::vector<std::string>& args,
                          const std::vector<std::string>* logArgs, void (*log)(std::string_view),
                          std::string_view partialWarning = {},
                          std::string_view partialError = {}) {
  log(fmt::format("CMD: {} {}", tool, JoinArgs(logArgs ? *logArgs : args)));
  auto run = RunTool(ToolOptions(tool, args, platform::Streams::kSeparate));
  CommandResult result;
  if (run) {
    if (run->out.size() > kLogOutputLimit) {
      log(fmt::format("OUT: {}", TruncateForLog(run->out)));
    } else if (!run->out.empty()) {
      log(fmt::format("OUT: {}", run->out));
    }
    if (!run->err.empty()) {
      log(fmt::format("STDERR: {}", CapForLog(run->err)));
    }
    result.output = std::move(run->out);
    if (run->exitCode != 0 || run->timedOut || run->cancelled) {
      result.error = platform::ExitError(*run);
    } else if (!partialWarning.empty() && run->err.find(partialWarning) != std::string::npos) {
      result.error = common::Error(std::string(partialError));
    }
  } else {
    result.error = run.error();
  }
  log(result.error ? fmt::format("ERR: {}", result.error->Message()) : std::string("OK"));
  return result;
}

// hcloud and vultr-cli: combined output; a failure returns no output and an
// error carrying the whole output.
CommandResult RunCombinedWrapped(std::string_view tool, const std::vector<std::string>& args,
                                 const EnvOverrides& env, const std::vector<std::string>* logArgs,
                                 void (*log)(std::string_view), bool logSuccessOutput) {
  log(fmt::format("Running: {} {}", tool, JoinArgs(logArgs ? *logArgs : args)));
  auto options = ToolOptions(tool, args, platform::Streams::kCombined);
  options.env.insert(options.env.end(), env.begin(), env.end());
  auto run = RunTool(options);
  CommandResult result;
  std::optional<common::Error> runError;
  std::string output;
  if (run) {
    output = std::move(run->out);
    if (run->exitCode != 0 || run->timedOut || run->cancelled) {
      runError = platform::ExitError(*run);
    }
  } else {
    runError = run.error();
  }
  if (runError) {
    log(fmt::format("Error: {}, Output: {}", runError->Message(), CapForLog(output)));
    // The text first: the cause is moved into the error below.
    std::string message = fmt::format("{}: {}", runError->Message(), output);
    result.error = common::Error::Wrap(std::move(message), std::move(*runError));
    return result;
  }
  if (logSuccessOutput) {
    log(fmt::format("OUT: {}", CapForLog(output)));
  }
  result.output = std::move(output);
  return result;
}

}  // namespace

ToolTimeLimits GetToolTimeLimits() {
  return {std::chrono::milliseconds(callLimitMs.load()),
          std::chrono::milliseconds(changeLimitMs.load())};
}

void SetToolTimeLimits(ToolTimeLimits limits) {
  callLimitMs.store(limits.call.count());
  changeLimitMs.store(limits.change.count());
}

void CancelToolCalls(bool changesToo) {
  cancelCalls.store(true);
  if (changesToo) {
    cancelChanges.store(true);
  }
}

bool WaitForToolCalls(std::chrono::milliseconds limit) {
  std::unique_lock lock(inFlightMu);
  return inFlightDone.wait_for(lock, limit, [] { return inFlight == 0; });
}

void ResetToolCallsForTesting() {
  cancelCalls.store(false);
  cancelChanges.store(false);
}

std::chrono::milliseconds ToolTimeLimit(const std::vector<std::string>& args) {
  const ToolTimeLimits limits = GetToolTimeLimits();
  return ChangesABox(args) ? limits.change : limits.call;
}

std::string JoinArgs(const std::vector<std::string>& args) { return common::Join(args, " "); }

std::string TruncateForLog(std::string_view text) {
  if (text.size() <= kLogOutputLimit) {
    return std::string(text);
  }
  return std::string(text.substr(0, kLogOutputLimit)) + "... (truncated)";
}

CommandResult runAzCommand(const std::vector<std::string>& args,
                           const std::vector<std::string>* logArgs) {
  // A Windows box's administrator password never reaches the command log.
  std::vector<std::string> redacted;
  if (logArgs == nullptr) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--admin-password") {
        redacted = args;
        redacted[i + 1] = "********";
        logArgs = &redacted;
        break;
      }
    }
  }
  return RunSeparate("az", args, logArgs, &azLog);
}

CommandResult runGcloudCommand(const std::vector<std::string>& args,
                               const std::vector<std::string>* logArgs) {
  // When the Compute Engine API fails some requests of a listing, gcloud
  // prints what it got (often an empty list), warns on standard error and
  // exits 0: an empty answer that is not the truth.
  return RunSeparate("gcloud", args, logArgs, &gcpLog, kGcloudPartialWarning, kGcloudPartialError);
}

EnvOverrides awsCommandEnv() { return {{"AWS_PAGER", ""}, {"AWS_CLI_AUTO_PROMPT", "off"}}; }

CommandResult runAWSCommand(const std::vector<std::string>& args,
                            const std::vector<std::string>* logArgs,
                            const std::atomic<bool>* cancel) {
  awsLogf("CMD: aws {}", JoinArgs(logArgs ? *logArgs : args));
  auto options = ToolOptions("aws", args, platform::Streams::kCombined);
  if (cancel != nullptr) {
    options.cancel = cancel;  // background work of the caller's own, stopped by the caller
  }
  for (auto& e : awsCommandEnv()) {
    options.env.push_back(std::move(e));
  }
  auto run = RunTool(options);
  CommandResult result;
  if (run) {
    result.output = std::move(run->out);
    if (run->exitCode != 0 || run->timedOut || run->cancelled) {
      result.error = platform::ExitError(*run);
    }
  } else {
    result.error = run.error();
  }
  if (result.error) {
    awsLogf("ERR: {}\nOutput: {}", result.error->Message(), CapForLog(result.output));
  } else {
    awsLogf("OUT: {}", TruncateForLog(result.output));
    awsLog("OK");
  }
  return result;
}

CommandResult runAWSSecretCommand(const std::vector<std::string>& args) {
  awsLogf("CMD: aws {}", JoinArgs(args));
  auto options = ToolOptions("aws", args, platform::Streams::kSeparate);
  for (auto& e : awsCommandEnv()) {
    options.env.push_back(std::move(e));
  }
  auto run = RunTool(options);
  CommandResult result;
  std::string err;
  if (run) {
    result.output = std::move(run->out);
    err = std::move(run->err);
    if (run->exitCode != 0 || run->timedOut || run->cancelled) {
      result.error = platform::ExitError(*run);
    }
  } else {
    result.error = run.error();
  }
  // The output is the secret: only its size reaches the log; standard error
  // carries the tool's messages, never the key.
  if (result.error) {
    awsLogf("ERR: {}\nOutput: ({} bytes on standard output)\n{}", result.error->Message(),
            result.output.size(), err);
  } else {
    awsLogf("OUT: ({} bytes)", result.output.size());
    awsLog("OK");
  }
  return result;
}

CommandResult runHcloudCommand(const std::vector<std::string>& args,
                               const std::vector<std::string>* logArgs) {
  return RunCombinedWrapped("hcloud", args, {}, logArgs, &hcloudLog, /*logSuccessOutput=*/false);
}

std::vector<std::string> RedactArgsForLog(const std::vector<std::string>& args) {
  std::vector<std::string> shown = args;
  for (size_t i = 1; i < shown.size(); ++i) {
    if (shown[i - 1] == "--userdata" || shown[i - 1] == "--user-data") {
      shown[i] = "[redacted]";
    }
  }
  return shown;
}

std::string RedactSecretsForLog(std::string_view text) {
  // A plain scan rather than a regex: outputs can be megabytes long.
  static constexpr std::string_view kKeys[] = {"\"default_password\"", "\"password\"",
                                               "\"api_key\"", "\"root_password\""};
  std::string out(text);
  for (std::string_view key : kKeys) {
    size_t pos = 0;
    while ((pos = out.find(key, pos)) != std::string::npos) {
      size_t i = pos + key.size();
      while (i < out.size() &&
             (out[i] == ' ' || out[i] == '\t' || out[i] == '\n' || out[i] == '\r')) {
        ++i;
      }
      if (i >= out.size() || out[i] != ':') {
        pos = i;
        continue;
      }
      ++i;
      while (i < out.size() &&
             (out[i] == ' ' || out[i] == '\t' || out[i] == '\n' || out[i] == '\r')) {
        ++i;
      }
      if (i >= out.size() || out[i] != '"') {
        pos = i;
        continue;
      }
      size_t end = i + 1;
      while (end < out.size() && out[end] != '"') {
        end += out[end] == '\\' ? 2 : 1;
      }
      end = std::min(end, out.size() - 1);
      out.replace(i, end - i + 1, "\"****\"");
      pos = i + 6;
    }
  }
  return out;
}

namespace {
void vultrLogRedacted(std::string_view msg) { vultrLog(RedactSecretsForLog(msg)); }
}  // namespace

CommandResult runVultrCommand(const std::vector<std::string>& args, const EnvOverrides& env,
                              const std::vector<std::string>* logArgs) {
  // Start-up scripts travel as an argument and may hold passwords; answers
  // may carry an instance's initial password. Neither reaches the log.
  std::vector<std::string> shown = RedactArgsForLog(logArgs ? *logArgs : args);
  return RunCombinedWrapped("vultr-cli", args, env, &shown, &vultrLogRedacted,
                            /*logSuccessOutput=*/true);
}

}  // namespace skerrymoor::cloud
