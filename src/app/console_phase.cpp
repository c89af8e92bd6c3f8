#include "app/console_phase.h"

#include <fmt/format.h>

#include <iostream>
#include <optional>

#include "cloud/installer.h"
#include "common/strings.h"
#include "geo/overrides.h"
#include "platform/console.h"
#include "ssh/keys.h"
#include "startup/console.h"

namespace skerrymoor::app {

namespace {

// The name the user's key is registered under with Hetzner and Vultr.
constexpr const char* kSSHKeyName = "skerrymoor";

// A detail call that fails or answers nothing leaves the detail empty.
std::string DetailOf(const common::Result<std::string>& answer) {
  return answer ? *answer : std::string();
}

}  // namespace

Adapters BuildAdapters(db::DB* store) {
  Adapters a;
  a.azure = cloud::NewAzureProvider(store);
  a.gcp = cloud::NewGCPProvider(store);
  a.hetzner = cloud::NewHetznerProvider(store);
  a.aws = cloud::NewAWSProvider(store);
  a.vultr = cloud::NewVultrProvider(store);
  return a;
}

startup::StartupDeps StartupHooks(Adapters& adapters) {
  startup::StartupDeps deps;
  auto* aws = adapters.aws.get();
  auto* azure = adapters.azure.get();
  auto* gcp = adapters.gcp.get();
  auto* hetzner = adapters.hetzner.get();
  auto* vultr = adapters.vultr.get();

  deps.providers[0] = startup::ProviderHooks{[aws] { return aws->IsInstalled(); },
                                             [aws] { return aws->IsAuthenticated(); },
                                             [aws] { return DetailOf(aws->GetCurrentRegion()); },
                                             [aws] { return aws->Authenticate(); }, nullptr};
  deps.providers[1] = startup::ProviderHooks{
      [azure] { return azure->IsInstalled(); }, [azure] { return azure->IsAuthenticated(); },
      [azure] {
        auto sub = azure->GetCurrentSubscription();
        return sub ? startup::ShortDetail(common::SanitizeForTerminal(sub->Name)) : std::string();
      },
      [azure] { return azure->Authenticate(); }, nullptr};
  deps.providers[2] = startup::ProviderHooks{
      [gcp] { return gcp->IsInstalled(); }, [gcp] { return gcp->IsAuthenticated(); },
      [gcp] { return DetailOf(gcp->GetCurrentProject()); }, [gcp] { return gcp->Authenticate(); },
      [gcp] {
        // Both may prompt; their failures are reported by the adapter itself.
        (void)gcp->EnsureProjectConfigured();
        (void)gcp->EnsureComputeEnabled();
      }};
  deps.providers[3] = startup::ProviderHooks{
      [hetzner] { return hetzner->IsInstalled(); }, [hetzner] { return hetzner->IsAvailable(); },
      [hetzner] { return DetailOf(hetzner->GetActiveContext()); },
      [hetzner] { return hetzner->Authenticate(); }, nullptr};
  deps.providers[4] = startup::ProviderHooks{[vultr] { return vultr->IsInstalled(); },
                                             [vultr] { return vultr->IsAuthenticated(); }, nullptr,
                                             [vultr] { return vultr->Authenticate(); }, nullptr};

  deps.installers = {[] { return cloud::EnsureAWSCLI(); }, [] { return cloud::EnsureAzureCLI(); },
                     [] { return cloud::EnsureGcloudCLI(); },
                     [] { return cloud::EnsureHcloudCLI(); },
                     [] { return cloud::EnsureVultrCLI(); }};
  // Redrawing in place needs cursor movement; elsewhere the lines are printed once.
  deps.animate = platform::PrepareConsoleOutput() == platform::ConsoleOutput::kAnsi;
  // Every prompt of the start-up reads the console through one reader.
  deps.in = &cloud::ConsoleInput();
  return deps;
}

void SettleSSHKey(Adapters& adapters, std::istream& in, std::ostream& out) {
  auto key = ssh::DetectUserKey();
  if (!key) {
    startup::PrintInfo("No SSH key found", out);
    out << "  Would you like to generate an SSH key? [Y/N]: " << std::flush;
    std::string line;
    std::getline(in, line);  // end of input reads as "no"
    auto words = common::Fields(line);
    if (!words.empty() && (words.front() == "y" || words.front() == "Y")) {
      key = ssh::GenerateKey("ed25519");
      if (key) {
        startup::PrintSuccess(fmt::format("Generated SSH key: {}", key->PublicKeyPath), out);
      } else {
        startup::PrintError(fmt::format("Failed to generate SSH key: {}", key.error().Message()),
                            out);
      }
    }
  }
  if (!key) {
    return;
  }
  adapters.azure->SetSSHKey(key->PublicKey);
  adapters.gcp->SetSSHKey(key->PublicKey);
  adapters.aws->SetSSHKey(key->PublicKey);
  if (adapters.hetzner->IsAvailable()) {
    (void)adapters.hetzner->EnsureSSHKey(kSSHKeyName, key->PublicKey);
  }
  if (adapters.vultr->IsAvailable()) {
    (void)adapters.vultr->EnsureSSHKey(kSSHKeyName, key->PublicKey);
  }
}

void ReleaseConsoleInput(std::ostream& out, cloud::ConsoleLineReader& reader) {
  if (!reader.Pending()) {
    return;
  }
  // A read begun for a prompt that no longer waits (a sign-in that finished
  // by itself) would take the dashboard's first keys: let it end here.
  out << kPressEnterToContinue << std::flush;
  (void)reader.Take(/*joinPaste=*/false);
}

Adapters RunConsolePhase(db::DB& store) {
  // A console that takes no escape codes gets the same lines without colours.
  std::optional<startup::PlainConsoleFilter> plain;
  if (platform::PrepareConsoleOutput() == platform::ConsoleOutput::kPlain) {
    plain.emplace(std::cout);
  }
  (void)geo::ApplyOverrides(&store);
  Adapters adapters = BuildAdapters(&store);
  startup::RunStartupSequence(StartupHooks(adapters));
  SettleSSHKey(adapters);
  ReleaseConsoleInput(std::cout);
  return adapters;
}

}  // namespace skerrymoor::app
