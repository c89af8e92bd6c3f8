/*
 * Runs the console start-up. It checks the five provider slots at once behind a spinner, prints
 * their statuses, and offers an install for each missing tool and a sign-in for each signed-out
 * one. It then checks again and prints the final state. Each slot uses the same index into
 * kProviderNames, kTexts, deps.providers and deps.installers. CheckProviders starts one detached
 * thread per slot; each thread writes its status into a shared, reference-counted record.
 * CheckProviders then waits on a condition variable until every slot has reported or
 * deps.checkLimit has passed. Each prompt reads one line from deps.in, and a "don't ask again"
 * answer is saved in the settings.
 */
#include "startup/sequence.h"

#include <fmt/format.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/strings.h"
#include "startup/settings.h"

namespace skerrymoor::startup {

namespace {

struct ProviderTexts {
  const char* doneText;
  const char* cliName;  // "AWS CLI" ...
  // Points at the Settings flag for this slot's "don't ask again" answer; it is read and set as
  // settings.*skipFlag.
  bool Settings::*skipFlag;
};

// Entries must follow the slot order of kProviderNames.
constexpr std::array<ProviderTexts, kProviderCount> kTexts = {{
    {"AWS check complete", "AWS CLI", &Settings::SkipAWSInstall},
    {"Azure check complete", "Azure CLI", &Settings::SkipAzureInstall},
    {"Google Cloud check complete", "Google Cloud CLI", &Settings::SkipGcloudInstall},
    {"Hetzner check complete", "Hetzner CLI", &Settings::SkipHcloudInstall},
    {"Vultr check complete", "Vultr CLI", &Settings::SkipVultrInstall},
}};

constexpr const char* kOnboarding =
    "Skerrymoor uses the official cloud CLIs to discover and provision VPSes. Please sign in to "
    "at least one provider so Skerrymoor can drive it for you.";

void PrintStatuses(const std::vector<ProviderStatus>& statuses, std::ostream& out) {
  for (const auto& status : statuses) {
    PrintProviderStatus(status, out);
  }
}

}  // namespace

std::string ReadAnswer(std::istream& in) {
  std::string line;
  // At end of input or on a stream failure, the answer is "", which every prompt treats as no.
  if (!std::getline(in, line)) {
    return "";
  }
  // Only the first word counts, lower-cased: "  Yes please" gives "yes".
  auto words = common::Fields(line);
  return words.empty() ? "" : common::ToLower(words.front());
}

InstallAnswer PromptInstall(const std::string& name, std::istream& in, std::ostream& out) {
  out << fmt::format("\n  Would you like to install {} CLI?\n", name)
      << "  \033[1m[Y]\033[0mes  \033[1m[N]\033[0mo  \033[1m[D]\033[0mon't ask again: "
      << std::flush;
  std::string answer = ReadAnswer(in);
  if (answer == "y" || answer == "yes") {
    return {true, false};
  }
  // Any other answer, "n" and "" included, gives both flags false: no install, and the prompt
  // comes back next time.
  if (answer == "d" || answer == "dont" || answer == "don't") {
    return {false, true};
  }
  return {};
}

bool PromptAuth(const std::string& name, std::istream& in, std::ostream& out) {
  out << fmt::format("\n  Would you like to authenticate with {}?\n", name)
      << "  \033[1m[Y]\033[0mes  \033[1m[N]\033[0mo: " << std::flush;
  std::string answer = ReadAnswer(in);
  return answer == "y" || answer == "yes";
}

std::string ShortDetail(const std::string& name) {
  // Measured in bytes: a 20-byte name is kept, while a 25-byte name is cut by CutUTF8 to 17 and
  // gets "...".
  return name.size() > 20 ? std::string(common::CutUTF8(name, 17)) + "..." : name;
}

ProviderStatus CheckProvider(const std::string& name, const std::optional<ProviderHooks>& hooks) {
  ProviderStatus status;
  status.Name = name;
  // Without hooks, every flag stays false, so the slot prints as not installed.
  if (!hooks) {
    return status;
  }
  // A missing IsInstalled counts as not installed.
  if (!hooks->IsInstalled || !hooks->IsInstalled()) {
    status.NeedsInstall = true;
    return status;
  }
  // A missing IsSignedIn counts as signed out, which asks for auth.
  bool signedIn = hooks->IsSignedIn && hooks->IsSignedIn();
  status.Installed = true;
  status.Configured = signedIn;
  status.Online = signedIn;
  status.NeedsAuth = !signedIn;
  // Detail is asked for only when signed in, because it is printed beside "online".
  if (signedIn && hooks->Detail) {
    // Provider text: no escape sequences reach the terminal.
    status.Detail = common::SanitizeForTerminal(hooks->Detail());
  }
  return status;
}

std::vector<ProviderStatus> CheckProviders(
    const StartupDeps& deps, const std::function<void(size_t slot, bool timedOut)>& done) {
  // What the checks share with this thread; a check that outlives the wait
  // keeps it alive and writes only into it.
  struct Shared {
    std::mutex mu;
    std::condition_variable changed;
    std::array<std::optional<ProviderStatus>, kProviderCount> results;
  };
  auto shared = std::make_shared<Shared>();
  for (size_t i = 0; i < kProviderCount; ++i) {
    // Detached with a reason: a check that hangs is abandoned, not waited
    // for. Its tool call ends by the tool's own time limit; the thread holds
    // only copies and the shared results, never this frame.
    std::thread([shared, i, hooks = deps.providers[i]] {
      ProviderStatus status = CheckProvider(kProviderNames[i], hooks);
      std::lock_guard lock(shared->mu);
      shared->results[i] = std::move(status);
      shared->changed.notify_all();
    }).detach();
  }
  const auto deadline = std::chrono::steady_clock::now() + deps.checkLimit;
  // Marks the slots already copied out, so that each slot's done callback runs exactly once:
  // either here or in the time-out pass below.
  std::array<bool, kProviderCount> reported{};
  std::vector<ProviderStatus> statuses(kProviderCount);
  std::unique_lock lock(shared->mu);
  for (;;) {
    size_t pending = 0;
    for (size_t i = 0; i < kProviderCount; ++i) {
      if (reported[i]) {
        continue;
      }
      if (!shared->results[i]) {
        ++pending;
        continue;
      }
      statuses[i] = *shared->results[i];
      reported[i] = true;
      if (done) {
        // The callback runs without shared->mu, so it can take the spinner's lock and other checks
        // can store their results meanwhile.
        lock.unlock();
        done(i, false);
        lock.lock();
      }
    }
    // The predicate looks for a finished but unreported slot, so a result stored while the lock
    // was released is not missed. For example, with a 45 s limit, three checks end at 2 s and two
    // hang: the three are reported, and the wait then runs to the deadline, returns false and
    // breaks.
    if (pending == 0 || !shared->changed.wait_until(lock, deadline, [&] {
          for (size_t i = 0; i < kProviderCount; ++i) {
            if (!reported[i] && shared->results[i]) {
              return true;
            }
          }
          return false;
        })) {
      break;
    }
  }
  lock.unlock();
  for (size_t i = 0; i < kProviderCount; ++i) {
    if (!reported[i]) {
      // A timed-out slot is marked installed with no auth need, so it gets neither an install nor
      // a sign-in prompt.
      statuses[i] = ProviderStatus{.Name = kProviderNames[i], .Installed = true, .TimedOut = true};
      if (done) {
        done(i, true);
      }
    }
  }
  return statuses;
}

void RunStartupSequence(const StartupDeps& deps) {
  std::istream& in = *deps.in;
  std::ostream& out = *deps.out;
  // A failed load still yields usable defaults; its error is not shown here.
  Settings settings = LoadSettings().settings;

  PrintHeader(out);
  std::vector<std::string> labels(kProviderNames.begin(), kProviderNames.end());
  // Labels are the provider names, the same keys that MarkDone uses below.
  MultiSpinner spinner(labels, out, deps.animate);
  spinner.Start();
  std::vector<ProviderStatus> statuses = CheckProviders(deps, [&](size_t i, bool timedOut) {
    spinner.MarkDone(kProviderNames[i], timedOut
                                            ? fmt::format("{} check timed out", kProviderNames[i])
                                            : std::string(kTexts[i].doneText));
  });
  // By now CheckProviders has returned, so every line has been marked done or timed out.
  spinner.Stop();

  PrintSection("Cloud Providers", out);
  PrintStatuses(statuses, out);

  bool anyInstalled = false;
  for (size_t i = 0; i < kProviderCount; ++i) {
    const auto& texts = kTexts[i];
    // Skipped: installed tools, and those the user asked not to be prompted for.
    if (statuses[i].Installed || settings.*texts.skipFlag) {
      continue;
    }
    out << "\n";
    PrintInfo(fmt::format("{} not installed", texts.cliName), out);
    InstallAnswer answer = PromptInstall(kProviderNames[i], in, out);
    if (answer.dontAskAgain) {
      settings.*texts.skipFlag = true;
      // The whole record is saved at once. On failure, the flag still holds for the rest of this
      // run.
      if (auto st = SaveSettings(settings); !st) {
        PrintError(fmt::format("Failed to save settings: {}", st.error().Message()), out);
      }
    } else if (answer.install) {
      out << fmt::format("\n  Installing {}...", texts.cliName) << "\n";
      // A slot with no installer reports a failure rather than being skipped.
      common::Status st = deps.installers[i]
                              ? deps.installers[i]()
                              : common::Status(common::Fail("no installer available"));
      if (!st) {
        PrintError(fmt::format("Installation failed: {}", st.error().Message()), out);
      } else {
        PrintSuccess(fmt::format("{} installed", texts.cliName), out);
        anyInstalled = true;
      }
    }
  }

  if (anyInstalled) {
    out << "\n";
    PrintSection("Updated Status", out);
    // Checked again only when something was installed; this time there is no spinner and no
    // callback.
    statuses = CheckProviders(deps);
    PrintStatuses(statuses, out);
  }

  bool anyOnline = false;
  bool anyNeedsAuth = false;
  for (const auto& status : statuses) {
    anyOnline = anyOnline || status.Online;
    // The onboarding text appears only when some installed tool needs sign-in and none is online
    // yet.
    anyNeedsAuth = anyNeedsAuth || (status.Installed && status.NeedsAuth);
  }
  if (anyNeedsAuth && !anyOnline) {
    out << "\n";
    PrintInfo(kOnboarding, out);
  }

  for (size_t i = 0; i < kProviderCount; ++i) {
    const auto& status = statuses[i];
    // Slots without hooks have nothing to call for sign-in.
    if (!status.Installed || !status.NeedsAuth || !deps.providers[i]) {
      continue;
    }
    out << "\n";
    PrintInfo(fmt::format("{} needs authentication", status.Name), out);
    if (!PromptAuth(status.Name, in, out)) {
      continue;
    }
    out << fmt::format("\n  Authenticating with {}...\n", status.Name) << std::flush;
    const auto& hooks = *deps.providers[i];
    common::Status st = hooks.Authenticate ? hooks.Authenticate()
                                           : common::Status(common::Fail("sign-in not available"));
    if (!st) {
      PrintError(fmt::format("Authentication failed: {}", st.error().Message()), out);
      continue;
    }
    // Runs only after a sign-in succeeds.
    if (hooks.AfterSignIn) {
      hooks.AfterSignIn();
    }
    PrintSuccess(fmt::format("{} authenticated", status.Name), out);
  }

  out << "\n";
  PrintSection("Final Status", out);
  // Always checked again, so that sign-ins made above show in the final status.
  statuses = CheckProviders(deps);
  PrintStatuses(statuses, out);

  bool online = std::any_of(statuses.begin(), statuses.end(),
                            [](const ProviderStatus& s) { return s.Online; });
  if (!online) {
    out << "\n";
    PrintInfo("No cloud providers online. Market will have limited functionality.", out);
    out << "\n";
  } else {
    PrintMarketReady(out);
  }
  out << std::flush;
}

}  // namespace skerrymoor::startup
