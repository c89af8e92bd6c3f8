// The runner contract: every non-interactive provider tool call goes through one.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace skerrymoor::cloud {

// What a tool run gives back: the bytes it printed (also when it failed) and
// the error of the run, if any.
struct CommandResult {
  std::string output;
  std::optional<common::Error> error;

  bool ok() const { return !error.has_value(); }
};

// Runs one provider tool with an argument list (the tool's name is fixed by the
// runner). Fakes stand in for tests. Implementations are safe to call from many
// threads at once.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual CommandResult Run(const std::vector<std::string>& args) = 0;
  // Runs a command whose standard output is a secret (a private key): the
  // output comes from standard output alone and the log shows only its size.
  // Runners without such a mode run it as any other command.
  virtual CommandResult RunSecret(const std::vector<std::string>& args) { return Run(args); }
  // Runs a command that is ended early (and fails) once `cancel` becomes true,
  // for background work that must not hold up the quit. Runners without such
  // a mode run it to its end.
  virtual CommandResult RunCancellable(const std::vector<std::string>& args,
                                       const std::atomic<bool>& /*cancel*/) {
    return Run(args);
  }
};

// The four runner interfaces share one shape.
using AWSCommandRunner = CommandRunner;
using HetznerCommandRunner = CommandRunner;
using VultrCommandRunner = CommandRunner;

}  // namespace skerrymoor::cloud
