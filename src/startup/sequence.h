// The console start-up sequence: check the five provider tools behind the
// spinner, offer installs and sign-ins, print the final status.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "startup/console.h"

namespace skerrymoor::startup {

// One provider as the sequence sees it. The entry builds these around the real
// adapters; tests give fakes.
struct ProviderHooks {
  std::function<bool()> IsInstalled;
  std::function<bool()> IsSignedIn;
  // A short account hint shown beside "online"; "" when unknown. May be empty.
  std::function<std::string()> Detail;
  // Interactive sign-in on the console.
  std::function<common::Status()> Authenticate;
  // Runs after a successful sign-in (Google Cloud: project and API steps). May be empty.
  std::function<void()> AfterSignIn;
};

// Slot order everywhere: AWS, Azure, Google Cloud, Hetzner, Vultr.
inline constexpr size_t kProviderCount = 5;
inline constexpr std::array<const char*, kProviderCount> kProviderNames = {
    "AWS", "Azure", "Google Cloud", "Hetzner", "Vultr"};

struct StartupDeps {
  // nullopt: no adapter (not installed, and not checked).
  std::array<std::optional<ProviderHooks>, kProviderCount> providers;
  // Install routines; an empty one fails like a missing package manager.
  std::array<std::function<common::Status()>, kProviderCount> installers;
  std::istream* in = &std::cin;
  std::ostream* out = &std::cout;
  bool animate = true;  // false when standard output is not a terminal
  // How long the five checks may take together; a check that has not
  // answered by then shows as timed out and the start-up goes on.
  std::chrono::milliseconds checkLimit{std::chrono::seconds(45)};
};

// Runs the whole sequence on the calling thread (the checks on five threads
// behind the spinner). Never fails and never ends the program.
void RunStartupSequence(const StartupDeps& deps);

// The five statuses, checked at once, in slot order. A check still running
// after deps.checkLimit is reported as timed out and left to end by itself;
// `done` (optional) is called on this thread with each slot as its check ends
// or times out.
std::vector<ProviderStatus> CheckProviders(
    const StartupDeps& deps, const std::function<void(size_t slot, bool timedOut)>& done = {});
ProviderStatus CheckProvider(const std::string& name, const std::optional<ProviderHooks>& hooks);

struct InstallAnswer {
  bool install = false;
  bool dontAskAgain = false;
};
// End of input reads as "no".
InstallAnswer PromptInstall(const std::string& name, std::istream& in, std::ostream& out);
bool PromptAuth(const std::string& name, std::istream& in, std::ostream& out);

// The first word of one line, trimmed and lower-cased; "" at end of input.
std::string ReadAnswer(std::istream& in);

// An account name longer than 20 bytes shown as its first 17 and "...".
std::string ShortDetail(const std::string& name);

}  // namespace skerrymoor::startup
