// cloudsim: a stand-in for az, gcloud, aws, hcloud and vultr-cli. The tool it
// plays is the name it was started under (or, as "cloudsim", its first
// argument). All state lives in the JSON file named by CLOUDSIM_STATE.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloudsim/providers.h"
#include "cloudsim/state.h"
#include "platform/env.h"

namespace cs = skerrymoor::cloudsim;

namespace {

// Which state member a tool keeps its data in.
std::string StateKey(const std::string& tool) { return tool == "vultr-cli" ? "vultr" : tool; }

cs::Outcome Dispatch(cs::Context& ctx) {
  if (ctx.tool == "az") {
    return cs::RunAz(ctx);
  }
  if (ctx.tool == "gcloud") {
    return cs::RunGcloud(ctx);
  }
  if (ctx.tool == "aws") {
    return cs::RunAws(ctx);
  }
  if (ctx.tool == "hcloud") {
    return cs::RunHcloud(ctx);
  }
  return cs::RunVultr(ctx);
}

int Emit(const cs::Outcome& o, long repeat = 1) {
  for (long i = 0; i < repeat; ++i) {
    std::fwrite(o.out.data(), 1, o.out.size(), stdout);
  }
  std::fflush(stdout);
  std::fwrite(o.err.data(), 1, o.err.size(), stderr);
  std::fflush(stderr);
  return o.exitCode;
}

int Run(int argc, char** argv) {
  std::string tool = std::filesystem::path(argc > 0 ? argv[0] : "cloudsim").stem().string();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (tool != "az" && tool != "gcloud" && tool != "aws" && tool != "hcloud" &&
      tool != "vultr-cli") {
    if (args.empty()) {
      return Emit(cs::Fail(2, "usage: cloudsim az|gcloud|aws|hcloud|vultr-cli ARGS..."));
    }
    tool = args.front();
    args.erase(args.begin());
    if (tool != "az" && tool != "gcloud" && tool != "aws" && tool != "hcloud" &&
        tool != "vultr-cli") {
      return Emit(cs::Fail(2, "cloudsim: unknown tool " + tool));
    }
  }
  std::string statePath = skerrymoor::platform::GetEnvOr("CLOUDSIM_STATE");
  if (statePath.empty()) {
    return Emit(cs::Fail(2, "cloudsim: CLOUDSIM_STATE is not set"));
  }

  cs::Outcome outcome;
  long delayMs = 0;
  long repeat = 1;
  std::optional<int> signal;
  {
    cs::StateLock lock(statePath);
    if (!lock.Held()) {
      return Emit(cs::Fail(2, "cloudsim: cannot lock " + statePath));
    }
    std::string error;
    auto document = cs::LoadState(statePath, error);
    if (!document) {
      return Emit(cs::Fail(2, "cloudsim: " + error));
    }
    cs::RecordCall(*document, tool, args);
    auto fault = cs::TakeFault(*document, tool, args);
    if (fault) {
      delayMs = fault->delayMs;
      repeat = fault->repeat;
      signal = fault->signal;
    }
    if (fault && (fault->exitCode || fault->signal)) {
      outcome = cs::Outcome{fault->exitCode.value_or(0), fault->out, fault->err};
    } else {
      cs::Json& mine = (*document)[StateKey(tool)];
      cs::Context ctx{tool, args, mine, *document};
      try {
        outcome = Dispatch(ctx);
      } catch (const std::exception& e) {
        outcome = cs::Fail(2, std::string("cloudsim: internal error: ") + e.what());
      }
    }
    if (!cs::SaveState(statePath, *document, error)) {
      return Emit(cs::Fail(2, "cloudsim: cannot save state: " + error));
    }
  }
  if (delayMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  }
  int code = Emit(outcome, repeat);
  if (signal) {
    // The default action, even where our parent ignored the signal.
    std::signal(*signal, SIG_DFL);
    std::raise(*signal);
    std::_Exit(128 + *signal);  // a signal that does not end the process
  }
  if (outcome.holdMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(outcome.holdMs));
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // A failure outside a command's own handling (the state file's folder, the
  // lock) still ends as the tools' failures do: a message and exit status 2.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    return Emit(cs::Fail(2, std::string("cloudsim: internal error: ") + e.what()));
  }
}
