/*
 * Starts the built program for end-to-end tests in a throw-away folder tree and reads back what it
 * did. Start lays out the home, appdata, tools and system folders and the simulator's state file
 * under one TempDir. It installs the chosen simulated tools and scripts and writes the scenario.
 * It then launches the program through a shell wrapper in a TmuxSession and releases it with
 * Enter. Tests drive the pane through the session, watch the program's log files, and read or
 * merge the simulator's JSON state; updates take the same lock folder as the simulator.
 */
#include "support/e2e.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace skerrymoor::testing {

namespace fs = std::filesystem;

namespace {

// Applies `overlay` over `base` the way the simulator merges a scenario.
void Merge(nlohmann::json& base, const nlohmann::json& overlay) {
  // Objects merge key by key, and any other value, arrays included, replaces the old one: base
  // {"aws":{"signedIn":true,"x":1}} under overlay {"aws":{"signedIn":false}} gives
  // {"aws":{"signedIn":false,"x":1}}.
  for (const auto& [key, value] : overlay.items()) {
    if (value.is_object() && base.contains(key) && base[key].is_object()) {
      Merge(base[key], value);
    } else {
      base[key] = value;
    }
  }
}

// A Unix path as wine's Z: drive shows it.
std::string WindowsPath(const fs::path& path) {
  // For example /tmp/skm-e2e-ab/bin becomes Z:\tmp\skm-e2e-ab\bin.
  std::string out = "Z:" + path.string();
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// The user profile folder of the shared wine prefix (made on first use).
common::Result<fs::path> WineProfile() {
  const fs::path prefix = WINE_PREFIX;
  // The prefix counts as made once system.reg exists; otherwise one wine run of "cmd /c exit"
  // creates it, and its output and exit status are ignored.
  if (!fs::exists(prefix / "system.reg")) {
    const std::string boot = fmt::format("WINEPREFIX='{}' '{}' cmd /c exit >/dev/null 2>&1",
                                         prefix.string(), WINE_RUN_PATH);
    (void)std::system(boot.c_str());
  }
  std::error_code ec;
  // Takes the first folder under drive_c/users other than Public, in directory order; a missing or
  // unreadable users folder leaves the loop empty and gives the failure below.
  for (const auto& entry : fs::directory_iterator(prefix / "drive_c" / "users", ec)) {
    if (entry.is_directory() && entry.path().filename() != "Public") {
      return entry.path();
    }
  }
  return common::Fail("no user profile in the wine prefix {}", prefix.string());
}

}  // namespace

// Starts from the defaults and only narrows them: no system links, a larger pane, and the scenario
// replaced by an object holding settleListings set to 0.
E2EOptions DashboardScenario() {
  E2EOptions options;
  options.systemPath = false;
  options.cols = 140;
  options.rows = 45;
  options.scenario = {{"settleListings", 0}};
  return options;
}

// Both variables must be set and non-empty; the returned copy then points at the cross-built files
// and turns off the system links, which Start does not make under wine anyway.
std::optional<E2EOptions> UnderWine(E2EOptions options) {
  auto program = platform::GetEnv("SKERRYMOOR_WINE_PROGRAM");
  auto simulators = platform::GetEnv("SKERRYMOOR_WINE_CLOUDSIM_DIR");
  if (!program || program->empty() || !simulators || simulators->empty()) {
    return std::nullopt;
  }
  options.wine = true;
  options.program = *program;
  options.simulatorDir = *simulators;
  options.systemPath = false;
  return options;
}

// Both paths are fixed when this file is compiled, from build definitions.
fs::path E2ESession::ProgramPath() { return SKERRYMOOR_PROGRAM; }
fs::path E2ESession::SimulatorDir() { return SKERRYMOOR_CLOUDSIM_BIN_DIR; }

common::Result<std::unique_ptr<E2ESession>> E2ESession::Start(const E2EOptions& options) {
  // The constructor is private, so sessions exist only through here; on any failure below, the
  // half-built session is dropped together with its TempDir.
  std::unique_ptr<E2ESession> s(new E2ESession());
  auto root = platform::TempDir::Create("skm-e2e-");
  if (!root) {
    return common::Fail(root.error());
  }
  s->root_.emplace(std::move(*root));
  const fs::path& base = s->root_->Path();
  s->home_ = base / "home";
  s->appData_ = base / "appdata";
  s->tools_ = base / "bin";
  s->system_ = base / "system";
  // All paths hang off the one TempDir; the wine branch below then moves home_ and appData_ into
  // the prefix, leaving tools, system and state in the TempDir.
  s->state_ = base / "cloudsim.json";
  if (options.wine) {
    // wine gives a program the profile folders of its prefix whatever the
    // environment says: start from an empty configuration there.
    auto profile = WineProfile();
    if (!profile) {
      return common::Fail(profile.error());
    }
    s->home_ = *profile;
    s->appData_ = *profile / "AppData" / "Roaming";
    std::error_code ec;
    // The prefix is shared between runs, so whatever an earlier run left in the program's config
    // folder, .ssh and the Vultr CLI file is removed first; remove_all on a missing path is not an
    // error.
    for (const fs::path& stale :
         {s->appData_ / "vexholt", s->home_ / ".ssh", s->home_ / ".vultr-cli.yaml"}) {
      fs::remove_all(stale, ec);
      if (ec) {
        return common::Fail("cannot clear {}: {}", stale.string(), ec.message());
      }
    }
  }
  // Created after the wine switch, so under wine the profile subfolders are made owner-only here
  // if missing.
  for (const auto& dir : {s->home_, s->appData_, s->tools_, s->system_}) {
    if (auto made = platform::CreateDirectories(dir, platform::Access::kOwnerOnly); !made) {
      return common::Fail(made.error());
    }
  }

  // Only the chosen tools are "installed": links (or copies) in a folder of our own.
  fs::path simulators = options.simulatorDir.empty() ? SimulatorDir() : options.simulatorDir;
  // Under wine each tool name gets .exe, e.g. az becomes az.exe in both the simulator folder and
  // the tools folder.
  const std::string suffix = options.wine ? ".exe" : "";
  for (const auto& name : options.tools) {
    const std::string tool = name + suffix;
    std::error_code ec;
    // A symlink is tried first; when it fails a copy is made, and ec then holds the copy's result,
    // so only a failure of both stops the start.
    fs::create_symlink(simulators / tool, s->tools_ / tool, ec);
    if (ec) {
      fs::copy_file(simulators / tool, s->tools_ / tool, ec);
    }
    if (ec) {
      return common::Fail("cannot install simulated {}: {}", tool, ec.message());
    }
  }

  // The few system programs, each linked by name: never a whole system folder.
  std::string path = s->tools_.string();
  // Programs this machine lacks are skipped; the system folder joins PATH after the tools folder,
  // so a simulated tool of the same name is found first. Under wine no links are made.
  if (options.systemPath && !options.wine) {
    for (std::string_view program : kSystemPrograms) {
      auto found = platform::FindExecutable(program);
      if (!found) {
        continue;
      }
      std::error_code ec;
      fs::create_symlink(*found, s->system_ / program, ec);
      if (ec) {
        return common::Fail("cannot link {}: {}", program, ec.message());
      }
    }
    path += ":" + s->system_.string();
  }

  for (const auto& [name, content] : options.scripts) {
    fs::path script = s->tools_ / name;
    if (auto written = platform::WriteFile(script, content, platform::Access::kOwnerOnly);
        !written) {
      return common::Fail(written.error());
    }
    std::error_code ec;
    // replace sets exactly owner read, write and execute, so the script runs from PATH whatever
    // mode WriteFile gave it.
    fs::permissions(script, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
      return common::Fail("cannot make {} executable: {}", name, ec.message());
    }
  }

  // The scenario is on disk before the program starts; the tools find it through CLOUDSIM_STATE,
  // set below.
  if (auto written =
          platform::WriteFile(s->state_, options.scenario.dump(), platform::Access::kOwnerOnly);
      !written) {
    return common::Fail(written.error());
  }
  if (options.vultrKeyFile) {
    auto written = platform::WriteFile(s->home_ / ".vultr-cli.yaml",
                                       "api-key: " + std::string(kVultrKey) + "\n",
                                       platform::Access::kOwnerOnly);
    if (!written) {
      return common::Fail(written.error());
    }
  }

  if (options.prepare) {
    // prepare gets the same folder ConfigDir reports, so under wine it lands in the prefix profile
    // cleared above.
    const fs::path config = s->ConfigDir();
    if (auto made = platform::CreateDirectories(config, platform::Access::kOwnerOnly); !made) {
      return common::Fail(made.error());
    }
    if (auto prepared = options.prepare(config); !prepared) {
      return common::Fail(prepared.error());
    }
  }

  TmuxOptions tmux;
  // The program starts only when the pane is up (on the Enter sent below):
  // output written in the first moments of a new pane can be lost.
  // Its exit status is printed after it, since tmux does not always keep the
  // status of a pane whose program ended at once.
  tmux.argv = {"/bin/sh", "-c",
               "read -r _ && \"$0\" \"$@\"; s=$?; printf '\\n[e2e-exit %d]\\n' $s; exit $s"};
  if (options.wine) {
    tmux.argv.push_back(WINE_RUN_PATH);
  }
  tmux.argv.push_back((options.program.empty() ? ProgramPath() : options.program).string());
  tmux.argv.insert(tmux.argv.end(), options.args.begin(), options.args.end());
  tmux.cols = options.cols;
  tmux.rows = options.rows;
  tmux.workingDir = base.string();
  if (!options.wine) {
    tmux.env = {{"PATH", path},
                {"HOME", s->home_.string()},
                {"APPDATA", s->appData_.string()},
                {"USERPROFILE", s->home_.string()},
                {"XDG_CONFIG_HOME", (s->home_ / ".config").string()},
                {"CLOUDSIM_STATE", s->state_.string()},
                {"USER", "tester"}};
  } else {
    // wine itself needs the system folders; the Windows program sees only
    // its own PATH: the tools folder (WINEPATH) and wine's system32. The
    // simulator and the program read Windows paths: the Z: drive is /.
    tmux.env = {{"PATH", "/usr/bin:/bin"},
                {"WINEPREFIX", WINE_PREFIX},
                {"WINEDEBUG", "-all"},
                {"WINEPATH", WindowsPath(s->tools_)},
                {"CLOUDSIM_STATE", WindowsPath(s->state_)}};
  }
  // Entries with nullopt are unset in the program's environment, so these provider variables from
  // the test runner's own environment never reach it.
  tmux.env.insert(tmux.env.end(), {{"VULTR_API_KEY", std::nullopt},
                                   {"HCLOUD_TOKEN", std::nullopt},
                                   {"HCLOUD_CONTEXT", std::nullopt},
                                   {"AWS_PROFILE", std::nullopt},
                                   {"AWS_REGION", std::nullopt},
                                   {"AWS_DEFAULT_REGION", std::nullopt},
                                   {"CLOUDSDK_CORE_PROJECT", std::nullopt},
                                   {"AZURE_CONFIG_DIR", std::nullopt}});
  // options.env goes last; TmuxSession applies every removal before any setting, so a test can
  // still set one of the variables unset above.
  tmux.env.insert(tmux.env.end(), options.env.begin(), options.env.end());
  auto session = TmuxSession::Start(tmux);
  if (!session) {
    return common::Fail(session.error());
  }
  s->tmux_ = std::move(*session);
  // This Enter answers the wrapper's read and so starts the program; before it the program has not
  // run at all.
  if (auto go = s->tmux_->SendKeys({"Enter"}); !go) {
    return common::Fail(go.error());
  }
  return s;
}

std::optional<int> E2ESession::WaitForExit(std::chrono::milliseconds timeout) {
  std::string screen;
  // Waits for the marker, then reads the number after its last occurrence: a screen ending
  // "[e2e-exit 3]" gives 3, with atoi stopping at the bracket.
  if (!tmux_->WaitForText(kExitMarker, timeout, &screen)) {
    return std::nullopt;
  }
  size_t at = screen.rfind(kExitMarker);
  return std::atoi(screen.c_str() + at + kExitMarker.size());
}

common::Status E2ESession::StartToDashboard(std::string_view ready) {
  using namespace std::chrono_literals;
  std::string screen;
  // Each step keeps the last captured screen in screen, so a failure message shows what was on the
  // pane.
  auto step = [&](std::string_view text, std::chrono::seconds limit) -> common::Status {
    if (tmux_->WaitForText(text, limit, &screen)) {
      return common::Ok();
    }
    return common::Fail("\"{}\" never appeared; the screen:\n{}", text, screen);
  };
  // The first wait allows 90 s, the later ones 60 s each.
  if (auto st = step("[Y/N]:", 90s); !st) {
    return st;
  }
  // Enter as a key: a Windows console ends a line on the key's CR, not on LF.
  if (auto st = SendText("n"); !st) {
    return st;
  }
  if (auto st = SendKeys({"Enter"}); !st) {
    return st;
  }
  if (auto st = step("Choose your terminal color scheme", 60s); !st) {
    return st;
  }
  if (auto st = SendKeys({"Enter"}); !st) {
    return st;  // Dark Mode
  }
  return step(ready, 60s);
}

std::string E2ESession::ActivityLog() const {
  std::string all;
  std::error_code ec;
  // Concatenates every .log file in the logs folder in directory order; a missing folder gives an
  // empty string and an unreadable file adds nothing.
  for (const auto& entry : fs::directory_iterator(ConfigDir() / "logs", ec)) {
    if (entry.path().extension() == ".log") {
      all += platform::ReadFile(entry.path()).value_or("");
    }
  }
  return all;
}

bool E2ESession::WaitForLog(std::string_view text, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // Rereads all the logs on every pass, every 250 ms; only a miss past the deadline returns false,
  // so at least one look is always made.
  while (ActivityLog().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return true;
}

bool E2ESession::WaitForFormLists(std::string_view stale, std::chrono::milliseconds timeout,
                                  std::string* lastScreen) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::string screen = Capture().value_or("");
    // With stale empty only "Loading..." is checked; lastScreen gets the screen of every pass,
    // polled every 100 ms.
    const bool loaded = screen.find("Loading...") == std::string::npos &&
                        (stale.empty() || screen.find(stale) == std::string::npos);
    if (lastScreen != nullptr) {
      *lastScreen = std::move(screen);
    }
    if (loaded) {
      return true;
    }
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::vector<std::string> E2ESession::CallsOf(const std::string& tool) const {
  std::vector<std::string> out;
  auto state = ReadState();
  if (!state) {
    return out;
  }
  // Each recorded call is an object with "tool" and "args"; a state without "calls" lists nothing.
  // Arguments join with single blanks, so ["compute","instances","list"] becomes "compute
  // instances list".
  for (const auto& call : (*state)["calls"]) {
    if (call.value("tool", "") != tool) {
      continue;
    }
    std::string line;
    for (const auto& arg : call["args"]) {
      line += (line.empty() ? "" : " ") + arg.get<std::string>();
    }
    out.push_back(line);
  }
  return out;
}

bool E2ESession::Called(const std::string& tool, const std::string& part) const {
  for (const auto& line : CallsOf(tool)) {
    // The match is on the joined line, so part may span arguments, e.g. "instances list".
    if (line.find(part) != std::string::npos) {
      return true;
    }
  }
  return false;
}

common::Result<nlohmann::json> E2ESession::ReadState() const {
  auto text = platform::ReadFile(state_);
  if (!text) {
    return common::Fail(text.error());
  }
  try {
    // Parse errors come back as a failure naming the file rather than as an exception.
    return nlohmann::json::parse(*text);
  } catch (const std::exception& e) {
    return common::Fail("cannot parse {}: {}", state_.string(), e.what());
  }
}

common::Status E2ESession::UpdateState(const nlohmann::json& partial) {
  // The simulator locks the state with a folder next to it; take the same lock.
  fs::path lock = state_;
  lock += ".lock";
  std::error_code ec;
  // create_directory succeeds for only one holder at a time; this tries every 5 ms, at most 2000
  // times or about 10 s.
  for (int i = 0; i < 2000 && !fs::create_directory(lock, ec); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto current = ReadState();
  common::Status status;
  if (!current) {
    status = common::Fail(current.error());
  } else {
    // The read, merge and write sit between taking and removing the lock folder, which is removed
    // whatever their outcome.
    Merge(*current, partial);
    status = platform::WriteFileAtomic(state_, current->dump(1), platform::Access::kOwnerOnly);
  }
  fs::remove(lock, ec);
  return status;
}

}  // namespace skerrymoor::testing
