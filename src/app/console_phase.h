// The console phase of the start: the provider adapters, the start-up checks
// and the SSH key, before the dashboard takes the terminal.
#pragma once

#include <iostream>
#include <memory>
#include <string_view>

#include "cloud/aws.h"
#include "cloud/azure.h"
#include "cloud/gcp.h"
#include "cloud/hetzner.h"
#include "cloud/vultr.h"
#include "startup/sequence.h"

namespace skerrymoor::db {
class DB;
}

namespace skerrymoor::app {

// Built once and shared by the start-up checks and the dashboard for the
// life of the process.
struct Adapters {
  std::unique_ptr<cloud::AzureProvider> azure;
  std::unique_ptr<cloud::GCPProvider> gcp;
  std::unique_ptr<cloud::HetznerProvider> hetzner;
  std::unique_ptr<cloud::AWSProvider> aws;
  std::unique_ptr<cloud::VultrProvider> vultr;
};

// The five adapters around the one store, in the order Azure, GCP, Hetzner, AWS, Vultr.
Adapters BuildAdapters(db::DB* store);

// The start-up sequence's view of the adapters, with the real install routines.
startup::StartupDeps StartupHooks(Adapters& adapters);

// Finds the user's key (offering to generate one) and hands it to the adapters.
// Shown when a console read is still waiting as the start-up ends.
inline constexpr std::string_view kPressEnterToContinue = "Press Enter to continue...";

// Waits for a console read that is still under way (after asking for Enter),
// so that nothing reads standard input once the dashboard owns it.
void ReleaseConsoleInput(std::ostream& out,
                         cloud::ConsoleLineReader& reader = cloud::ConsoleInputReader());

void SettleSSHKey(Adapters& adapters, std::istream& in = cloud::ConsoleInput(),
                  std::ostream& out = std::cout);

// Main thread, once: overrides, adapters, start-up sequence, SSH key.
Adapters RunConsolePhase(db::DB& store);

}  // namespace skerrymoor::app
