// End-to-end runs of the built program against the simulated provider tools:
// a throw-away APPDATA and HOME, only the simulator and links to the few
// system programs the program runs on PATH (never a system folder), a
// scenario state file, and the program in a private tmux session.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "platform/files.h"
#include "support/tmux_session.h"

namespace skerrymoor::testing {

struct E2EOptions {
  // The partial simulator state to start from; the simulator fills in the rest
  // from its seed (e.g. {"aws": {"signedIn": false}}).
  nlohmann::json scenario = nlohmann::json::object();
  // Arguments for the program.
  std::vector<std::string> args;
  // Which tools are "installed" (on PATH): any of az, gcloud, aws, hcloud, vultr-cli.
  std::vector<std::string> tools = {"az", "gcloud", "aws", "hcloud", "vultr-cli"};
  // Writes ~/.vultr-cli.yaml with the simulated account's API key.
  bool vultrKeyFile = true;
  // Extra variables for the program (set, or removed with nullopt).
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  int cols = 120;
  int rows = 40;
  // Whether the system programs the program runs (kSystemPrograms) are on
  // PATH after the simulated tools, as links in a private folder: a system
  // folder would also offer whatever real provider tools are installed there.
  // Without them the program finds only the tools folder (plus `scripts`).
  bool systemPath = true;
  // Extra executables written into the tools folder: name and content (a
  // script with an absolute interpreter line, e.g. an `ssh` stand-in).
  std::vector<std::pair<std::string, std::string>> scripts;
  // Runs before the program starts, with the program's configuration folder
  // (made, owner-only): e.g. to seed its store.
  std::function<common::Status(const std::filesystem::path& configDir)> prepare;
  // Overrides for the built files; empty means the ones of this build.
  std::filesystem::path program;
  std::filesystem::path simulatorDir;
  // Runs the Windows build under wine (cmake/wine-run.sh) in a wine prefix of
  // its own: `program` is the cross-built .exe and `simulatorDir` the
  // cross-built simulator folder (az.exe and so on), which wine's PATH gets.
  bool wine = false;
};

// The options of the dashboard scenarios: only the simulated tools on PATH, a
// 140x45 pane, and listings that show the final state at once (so a state the
// dashboard sets is not overwritten by a transitional one).
E2EOptions DashboardScenario();

// The wine form of `options`: the cross-built program and simulator named by
// SKERRYMOOR_WINE_PROGRAM and SKERRYMOOR_WINE_CLOUDSIM_DIR; nullopt when
// either is unset (the Windows build is not there).
std::optional<E2EOptions> UnderWine(E2EOptions options);

// One run of the program. Not thread-safe: one test thread drives it. The
// temporary folders are removed on destruction.
class E2ESession {
 public:
  static common::Result<std::unique_ptr<E2ESession>> Start(const E2EOptions& options);

  common::Status SendKeys(const std::vector<std::string>& keys) { return tmux_->SendKeys(keys); }
  common::Status SendText(std::string_view text) { return tmux_->SendText(text); }
  bool WaitForText(std::string_view text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10),
                   std::string* lastScreen = nullptr) {
    return tmux_->WaitForText(text, timeout, lastScreen);
  }
  common::Result<std::string> Capture(bool withEscapes = false) {
    return tmux_->Capture(withEscapes);
  }
  // The program's exit status (128+N for signal N), or nullopt on timeout.
  // The runner prints "[e2e-exit N]" on the screen when the program ends.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  TmuxSession& Tmux() { return *tmux_; }

  // From the start to the dashboard as most scenarios go: "n" to the SSH key
  // question, Enter (Dark Mode) to the theme question, then waits until
  // `ready` is on the main page. The error carries the last screen.
  common::Status StartToDashboard(std::string_view ready = "Cloud-Agnostic VPS Dashboard");
  // Every line the program has written to its activity log so far.
  std::string ActivityLog() const;
  bool WaitForLog(std::string_view text, std::chrono::milliseconds timeout);
  // Waits until no list of the open form shows "Loading..." and, when given,
  // `stale` (a previous choice's entry) is gone too; the last screen either way.
  bool WaitForFormLists(std::string_view stale, std::chrono::milliseconds timeout,
                        std::string* lastScreen);
  // The program's configuration folder inside the throw-away APPDATA.
  std::filesystem::path ConfigDir() const { return appData_ / "vexholt" / "skerrymoor"; }

  // The simulator's state now: what the program did to the simulated clouds
  // ("calls" lists every tool run with its arguments).
  common::Result<nlohmann::json> ReadState() const;
  // The simulator's record of `tool`'s calls, each as its arguments joined by
  // blanks (none when the state cannot be read).
  std::vector<std::string> CallsOf(const std::string& tool) const;
  // Whether some call of `tool` contains `part`.
  bool Called(const std::string& tool, const std::string& part) const;
  // Replaces parts of the simulator's state while the program runs (merged
  // over the current state, e.g. to add a fault).
  common::Status UpdateState(const nlohmann::json& partial);

  const std::filesystem::path& Home() const { return home_; }
  const std::filesystem::path& AppData() const { return appData_; }
  const std::filesystem::path& StatePath() const { return state_; }
  const std::filesystem::path& ToolsDir() const { return tools_; }

  // The built program and the folder of the five simulated tools of this build.
  static std::filesystem::path ProgramPath();
  static std::filesystem::path SimulatorDir();

  // The system programs linked for `systemPath`, where this machine has them.
  static constexpr std::string_view kSystemPrograms[] = {"ssh-keygen", "ssh", "gzip", "xdg-open"};

  // The simulated Vultr account's API key (also in ~/.vultr-cli.yaml).
  static constexpr std::string_view kExitMarker = "[e2e-exit ";
  static constexpr std::string_view kVultrKey = "SIMULATEDVULTRAPIKEY000000000000000000";

 private:
  E2ESession() = default;
  std::optional<platform::TempDir> root_;
  std::filesystem::path home_, appData_, state_, tools_, system_;
  std::unique_ptr<TmuxSession> tmux_;
};

}  // namespace skerrymoor::testing
