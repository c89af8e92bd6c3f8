/*
 * Runs a program in a private tmux server and drives it through the tmux command line. Every call
 * goes through Tmux, which passes the session's own socket name and config file, so the server
 * stays apart from any other tmux. Start writes the config and a status folder. It then creates a
 * detached session whose command applies the environment with env and wraps the program in a shell
 * that records its exit status in a file. Keys, text and captures all target the single pane, the
 * waits poll its screen every 50 ms, and the destructor kills the server.
 */
#include "support/tmux_session.h"

#include <atomic>
#include <charconv>
#include <random>
#include <thread>

#include "common/strings.h"
#include "platform/files.h"
#include "platform/process.h"

namespace skerrymoor::testing {
namespace {

// Session skm, window 0, pane 0: the only pane Start creates.
constexpr std::string_view kPane = "skm:0.0";
constexpr auto kPollInterval = std::chrono::milliseconds(50);

std::string UniqueSocketName() {
  // Eight hex digits from random_device plus a per-process counter, so sessions in one process and
  // in parallel processes get different servers.
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  return fmt::format("skm-test-{:08x}-{}", rd(), counter.fetch_add(1));
}

}  // namespace

common::Result<std::string> TmuxSession::Tmux(std::vector<std::string> args) {
  platform::ProcessOptions options;
  options.argv = {"tmux", "-L", socket_, "-f", configPath_};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.streams = platform::Streams::kSeparate;
  options.timeout = std::chrono::seconds(20);
  // A test run inside tmux must not talk to the outer server.
  options.env.emplace_back("TMUX", std::nullopt);
  auto result = platform::RunProcess(options);
  if (!result) {
    return common::Fail(result.error());
  }
  // A non-zero exit becomes an error naming the subcommand, e.g. "tmux send-keys: …", followed by
  // tmux's stderr, which the separate streams keep apart from the output.
  if (result->exitCode != 0) {
    return common::Fail("tmux {}: {}: {}", args.empty() ? "" : args[0],
                        platform::ExitError(*result), result->err);
  }
  return std::move(result->out);
}

common::Result<std::unique_ptr<TmuxSession>> TmuxSession::Start(const TmuxOptions& options) {
  if (options.argv.empty()) {
    return common::Fail("tmux session: empty command");
  }
  std::string socket = UniqueSocketName();
  // The configuration is in place before the program starts, so a program that
  // ends at once still leaves its pane behind; no status line steals a row.
  auto config = platform::TempFile::Create("skm-tmux-", ".conf");
  if (!config) {
    return common::Fail(config.error());
  }
  // remain-on-exit keeps a finished pane, so it can still be captured and its pane_dead fields
  // read; escape-time 0 passes an Escape key on without delay.
  auto written = config->Write(
      "set -g remain-on-exit on\n"
      "set -g status off\n"
      "set -g history-limit 100\n"
      "set -g default-terminal xterm-256color\n"
      "set -g escape-time 0\n");
  if (!written) {
    return common::Fail(written.error());
  }
  std::string configPath = config->Path().string();
  auto statusDir = platform::TempDir::Create("skm-tmux-status-");
  if (!statusDir) {
    return common::Fail(statusDir.error());
  }
  // The temp config and status folder move into the session, so they live as long as it does; if
  // the new-session call fails, dropping the session runs Kill.
  std::unique_ptr<TmuxSession> session(new TmuxSession(socket, configPath));
  session->config_ = std::make_unique<platform::TempFile>(std::move(*config));
  session->statusDir_ = std::make_unique<platform::TempDir>(std::move(*statusDir));

  std::vector<std::string> args = {"new-session", "-d",
                                   "-s",          "skm",
                                   "-x",          std::to_string(options.cols),
                                   "-y",          std::to_string(options.rows)};
  if (!options.workingDir.empty()) {
    args.push_back("-c");
    args.push_back(options.workingDir);
  }
  // `env` applies the overrides, so removals work as well as settings and the
  // tmux server's own environment stays untouched.
  args.push_back("env");
  // All removals go before all settings, as "-u NAME" options that env must see before its first
  // NAME=value; e.g. {A unset, B=1} gives env -u A B=1.
  for (const auto& [name, value] : options.env) {
    if (!value) {
      args.push_back("-u");
      args.push_back(name);
    }
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      args.push_back(name + "=" + *value);
    }
  }
  // The status goes to a file first, then (the same) to tmux.
  args.insert(args.end(), {"/bin/sh", "-c",
                           "\"$@\"; s=$?; echo $s >\"$0.tmp\" && mv \"$0.tmp\" \"$0\"; exit $s",
                           (session->statusDir_->Path() / "status").string()});
  args.insert(args.end(), options.argv.begin(), options.argv.end());
  if (auto out = session->Tmux(args); !out) {
    return common::Fail(out.error());
  }
  return session;
}

TmuxSession::~TmuxSession() { Kill(); }

// Runs once: later calls return at once. The kill-server result is ignored, and statusDir_ stays,
// so RecordedStatus still works after Kill.
void TmuxSession::Kill() {
  if (killed_) {
    return;
  }
  killed_ = true;
  (void)Tmux({"kill-server"});
  config_.reset();
}

common::Status TmuxSession::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", std::string(kPane)};
  args.insert(args.end(), keys.begin(), keys.end());
  if (auto out = Tmux(args); !out) {
    return common::Fail(out.error());
  }
  return common::Ok();
}

common::Status TmuxSession::SendText(std::string_view text) {
  // -l sends the text literally rather than as key names, and "--" keeps text that starts with "-"
  // from being read as an option.
  if (auto out = Tmux({"send-keys", "-t", std::string(kPane), "-l", "--", std::string(text)});
      !out) {
    return common::Fail(out.error());
  }
  return common::Ok();
}

common::Status TmuxSession::Resize(int cols, int rows) {
  // Resizes the window skm:0 rather than the pane.
  if (auto out = Tmux(
          {"resize-window", "-t", "skm:0", "-x", std::to_string(cols), "-y", std::to_string(rows)});
      !out) {
    return common::Fail(out.error());
  }
  return common::Ok();
}

common::Result<std::string> TmuxSession::Capture(bool withEscapes) {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", std::string(kPane)};
  if (withEscapes) {
    args.push_back("-e");
  }
  return Tmux(args);
}

bool TmuxSession::WaitForText(std::string_view text, std::chrono::milliseconds timeout,
                              std::string* lastScreen) {
  // A capture is always tried before the deadline is checked, so a zero timeout still looks once;
  // failed captures are retried, and lastScreen gets each successful one.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto screen = Capture();
    if (screen) {
      bool found = screen->find(text) != std::string::npos;
      if (lastScreen != nullptr) {
        *lastScreen = *screen;
      }
      if (found) {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool TmuxSession::WaitForTextGone(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto screen = Capture();
    // A failed capture never counts as the text being gone.
    if (screen && screen->find(text) == std::string::npos) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

common::Result<std::string> TmuxSession::Display(std::string_view format) {
  auto out = Tmux({"display-message", "-p", "-t", std::string(kPane), std::string(format)});
  if (!out) {
    return out;
  }
  // display-message output ends in a newline, which is trimmed here.
  return std::string(common::TrimSpace(*out));
}

bool TmuxSession::IsAlive() {
  auto dead = Display("#{pane_dead}");
  // Any tmux failure reads as not alive.
  return dead && *dead == "0";
}

std::optional<int> TmuxSession::RecordedStatus() const {
  auto text = platform::ReadFile(statusDir_->Path() / "status");
  if (!text) {
    return std::nullopt;
  }
  int status = 0;
  const std::string_view digits = common::TrimSpace(*text);
  // The whole trimmed file must be a number: "0\n" gives 0, "12x" gives nullopt.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return status;
}

std::optional<int> TmuxSession::WaitForExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto state = Display("#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}");
    if (state) {
      auto parts = common::Split(*state, ":");
      // E.g. "1:0:" is a dead pane with status 0, and "1::9" one killed by signal 9, giving 137
      // when no status file exists; a dead pane with neither field keeps polling until the
      // deadline.
      if (parts.size() == 3 && parts[0] == "1") {
        if (auto recorded = RecordedStatus()) {
          return recorded;
        }
        // The sh died before writing (a signal): tmux's own record, when it has one.
        try {
          if (!parts[1].empty()) {
            return std::stoi(parts[1]);
          }
          if (!parts[2].empty()) {
            return 128 + std::stoi(parts[2]);
          }
        } catch (...) {
          return -1;
        }
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace skerrymoor::testing
