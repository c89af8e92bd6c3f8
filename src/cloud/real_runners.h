// The real runners: each starts its provider's tool by bare name on PATH with
// the argument list unchanged (no shell) and logs the call.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/runner.h"

namespace skerrymoor::cloud {

// Removed from every tool child's environment.
inline constexpr std::string_view kHcloudDebugVariable = "HCLOUD_DEBUG";

// How long a tool call may run before it is ended as hung. A call that
// changes a box (create, delete, resize, power) waits on the cloud and gets
// `change`; every other call (a listing, a look-up) gets `call`. Interactive
// sign-ins run on the console, not through these runners, and have none.
struct ToolTimeLimits {
  std::chrono::milliseconds call{std::chrono::minutes(3)};
  std::chrono::milliseconds change{std::chrono::minutes(30)};
};
// The limits in force; any thread. Tests shorten them.
ToolTimeLimits GetToolTimeLimits();
void SetToolTimeLimits(ToolTimeLimits limits);
// The limit of one call, by its verbs (the words before the first flag).
std::chrono::milliseconds ToolTimeLimit(const std::vector<std::string>& args);

// For the quit: ends every listing and look-up under way (their tools' whole
// process groups) and makes later ones fail at once; with `changesToo`, the
// calls that change a box (a create, a delete) as well. For the rest of the
// process; any thread.
void CancelToolCalls(bool changesToo);
// Waits until no tool call runs, at most `limit`; whether none does.
bool WaitForToolCalls(std::chrono::milliseconds limit);
void ResetToolCallsForTesting();

// Variables set (value) or removed (nullopt) in a child's environment.
using EnvOverrides = std::vector<std::pair<std::string, std::optional<std::string>>>;

// What gcloud prints on standard error when some requests of a listing failed
// though it exits 0, and the error runGcloudCommand returns then.
inline constexpr std::string_view kGcloudPartialWarning = "WARNING: Some requests did not succeed";
inline constexpr std::string_view kGcloudPartialError = "some requests did not succeed";

// Each routine runs the tool to its end. `logArgs`, when given, is what the log
// shows instead of `args` (for arguments that carry secrets). Any thread.
//
// az / gcloud: standard output and error apart; returns standard output (also
// on failure) and "exit status N"; standard error is only logged. gcloud's
// partial-failure warning (exit 0) is an error too: kGcloudPartialError.
CommandResult runAzCommand(const std::vector<std::string>& args,
                           const std::vector<std::string>* logArgs = nullptr);
CommandResult runGcloudCommand(const std::vector<std::string>& args,
                               const std::vector<std::string>* logArgs = nullptr);
// aws: both streams in one buffer, with awsCommandEnv(); returns the combined
// output and the run's error.
// `cancel`, when given, ends the child early once it becomes true.
CommandResult runAWSCommand(const std::vector<std::string>& args,
                            const std::vector<std::string>* logArgs = nullptr,
                            const std::atomic<bool>* cancel = nullptr);
// aws for a command whose standard output is a secret: the streams apart,
// standard output returned, standard error and the output's size logged.
CommandResult runAWSSecretCommand(const std::vector<std::string>& args);
// hcloud / vultr-cli: both streams in one buffer; on failure no output and the
// error "<run error>: <whole output>".
CommandResult runHcloudCommand(const std::vector<std::string>& args,
                               const std::vector<std::string>* logArgs = nullptr);
CommandResult runVultrCommand(const std::vector<std::string>& args, const EnvOverrides& env,
                              const std::vector<std::string>* logArgs = nullptr);

// "AWS_PAGER=" and "AWS_CLI_AUTO_PROMPT=off", applied last so they override the
// user's own values.
EnvOverrides awsCommandEnv();

class RealCommandRunner final : public CommandRunner {
 public:
  CommandResult Run(const std::vector<std::string>& args) override { return runAzCommand(args); }
};

class RealGcloudRunner final : public CommandRunner {
 public:
  CommandResult Run(const std::vector<std::string>& args) override {
    return runGcloudCommand(args);
  }
};

class RealAWSRunner final : public AWSCommandRunner {
 public:
  CommandResult Run(const std::vector<std::string>& args) override { return runAWSCommand(args); }
  CommandResult RunSecret(const std::vector<std::string>& args) override {
    return runAWSSecretCommand(args);
  }
  CommandResult RunCancellable(const std::vector<std::string>& args,
                               const std::atomic<bool>& cancel) override {
    return runAWSCommand(args, nullptr, &cancel);
  }
};

class RealHetznerCommandRunner final : public HetznerCommandRunner {
 public:
  CommandResult Run(const std::vector<std::string>& args) override {
    return runHcloudCommand(args);
  }
};

class RealVultrCommandRunner final : public VultrCommandRunner {
 public:
  // `env` gives the child's environment changes for each run (the API key).
  explicit RealVultrCommandRunner(std::function<EnvOverrides()> env) : env_(std::move(env)) {}
  CommandResult Run(const std::vector<std::string>& args) override {
    return runVultrCommand(args, env_ ? env_() : EnvOverrides{});
  }

 private:
  std::function<EnvOverrides()> env_;
};

// The log form of a command line: the arguments joined by single blanks.
std::string JoinArgs(const std::vector<std::string>& args);

// The arguments as logged: the value after "--userdata" is replaced.
std::vector<std::string> RedactArgsForLog(const std::vector<std::string>& args);
// JSON members that carry passwords or keys have their values replaced.
std::string RedactSecretsForLog(std::string_view text);

// Text cut to its first 500 bytes followed by "... (truncated)" when longer.
std::string TruncateForLog(std::string_view text);

}  // namespace skerrymoor::cloud
