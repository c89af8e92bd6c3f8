// The shell's view of the five adapters: which provider may be listed, its
// listing, and the box operations by cloud.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "activitylog/activitylog.h"
#include "cloud/aws.h"
#include "cloud/azure.h"
#include "cloud/console_io.h"
#include "cloud/gcp.h"
#include "cloud/hetzner.h"
#include "cloud/real_runners.h"
#include "cloud/vultr.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "ui/app.h"

namespace skerrymoor::ui {

namespace {

constexpr std::string_view kDefaultAzureGroup = "skerrymoor-rg";

std::string AzureGroup(const models::Box& box) {
  return box.ResourceGroup.empty() ? std::string(kDefaultAzureGroup) : box.ResourceGroup;
}

}  // namespace

std::string AWSKeyFileFor(const models::Box& box, const std::filesystem::path& configDir) {
  // The region: the box's own, else its availability zone without the
  // zone letter ("us-east-1a").
  std::string region = box.Region.ID;
  if (region.empty()) {
    region = box.ResourceGroup;
    while (!region.empty() && std::isalpha(static_cast<unsigned char>(region.back())) != 0) {
      region.pop_back();
    }
  }
  std::vector<std::filesystem::path> candidates;
  if (!region.empty()) {
    candidates.push_back(configDir / cloud::AWSPrivateKeyFile(region));
  }
  candidates.push_back(configDir / "skerrymoor-aws.pem");
  for (const std::filesystem::path& file : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) {
      return platform::PathToUtf8(file);
    }
  }
  return "";
}

AppDeps ProviderDepsFrom(const Providers& p) {
  AppDeps deps;
  if (cloud::AzureProvider* azure = p.azure) {
    deps.clouds.push_back({
        .cloud = "azure",
        .usable = [azure] { return azure->IsAuthenticated(); },
        .list = [azure](const std::string& sub) { return azure->ListBoxes(sub); },
        .remove =
            [azure](const models::Box& b) {
              return azure->DeleteBox(b.Name, AzureGroup(b), b.SubscriptionID);
            },
        .power =
            [azure](const models::Box& b, bool on) {
              return on ? azure->PowerOn(b.Name, AzureGroup(b), b.SubscriptionID)
                        : azure->PowerOff(b.Name, AzureGroup(b), b.SubscriptionID);
            },
    });
    deps.azureSubscription = [azure]() -> common::Result<std::string> {
      // Without az, or signed out, Azure is simply not in use: no
      // subscription and nothing to report. `az account show` must answer
      // before the subscription is read.
      if (!azure->IsAuthenticated()) {
        return std::string();
      }
      auto sub = azure->GetCurrentSubscription();
      if (!sub) {
        return common::Fail(sub.error());
      }
      return sub->ID;
    };
    deps.resize = [azure](const models::Box& b, const std::string& size) {
      return azure->ResizeBox(b.Name, AzureGroup(b), size, b.SubscriptionID);
    };
  }
  if (cloud::GCPProvider* gcp = p.gcp) {
    deps.clouds.push_back({
        .cloud = "gcp",
        .usable = [gcp] { return gcp->IsAuthenticated(); },
        .list = [gcp](const std::string&) { return gcp->ListBoxes(""); },
        .remove = [gcp](const models::Box& b) { return gcp->DeleteBox(b.Name, b.ResourceGroup); },
        .power =
            [gcp](const models::Box& b, bool on) {
              return on ? gcp->PowerOn(b.Name, b.ResourceGroup)
                        : gcp->PowerOff(b.Name, b.ResourceGroup);
            },
    });
  }
  if (cloud::HetznerProvider* hetzner = p.hetzner) {
    deps.clouds.push_back({
        .cloud = "hetzner",
        .usable = [hetzner] { return hetzner->IsAvailable(); },
        .list = [hetzner](const std::string&) { return hetzner->ListBoxes(); },
        .remove = [hetzner](const models::Box& b) { return hetzner->DeleteBox(b.Name, ""); },
        .power =
            [hetzner](const models::Box& b, bool on) {
              return on ? hetzner->PowerOn(b.Name, "") : hetzner->PowerOff(b.Name, "");
            },
    });
  }
  if (cloud::AWSProvider* aws = p.aws) {
    deps.clouds.push_back({
        .cloud = "aws",
        // The adapter knows whether its tool is installed and signed in.
        .usable = [aws] { return aws->IsAvailable(); },
        .list = [aws](const std::string&) { return aws->ListBoxes(); },
        .remove = [aws](const models::Box& b) { return aws->DeleteBoxByID(b.ID, b.ResourceGroup); },
        .power =
            [aws](const models::Box& b, bool on) {
              return on ? aws->PowerOnByID(b.ID, b.ResourceGroup)
                        : aws->PowerOffByID(b.ID, b.ResourceGroup);
            },
    });
  }
  if (cloud::VultrProvider* vultr = p.vultr) {
    deps.clouds.push_back({
        .cloud = "vultr",
        .usable = [vultr] { return vultr->IsAvailable() && vultr->IsAuthenticated(); },
        .list = [vultr](const std::string&) { return vultr->ListBoxes(); },
        .remove = [vultr](const models::Box& b) { return vultr->DeleteBox(b.Name, b.ID); },
        .power =
            [vultr](const models::Box& b, bool on) {
              return on ? vultr->PowerOn(b.Name, b.ID) : vultr->PowerOff(b.Name, b.ID);
            },
    });
  }
  if (!deps.resize) {
    deps.resize = [](const models::Box&, const std::string&) -> common::Status {
      return common::Fail("resize needs the Azure adapter");
    };
  }
  deps.runAttached = [](const std::vector<std::string>& argv) {
    platform::ProcessOptions options;
    options.argv = argv;
    options.streams = platform::Streams::kConsole;
    (void)platform::RunProcess(options);  // a missing or failing client still ends with the prompt
  };
  deps.promptAndWaitForEnter = [](std::string_view prompt) {
    std::fwrite(prompt.data(), 1, prompt.size(), stdout);
    std::fflush(stdout);
    // Through the console's one line reader, which may already hold a read.
    std::string line;
    std::istream& in = cloud::ConsoleInput();
    in.clear();
    std::getline(in, line);
  };
  deps.exit = [](int status) {
    (void)activitylog::Drain(std::chrono::seconds(2));
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  };
  // A listing can fail after the tool reported success (an answer cut short
  // that only the parse notices, which no runner logs): every failed listing
  // reaches the activity log. Its text can carry the tool's whole output.
  for (CloudOps& ops : deps.clouds) {
    if (!ops.list) {
      continue;
    }
    ops.list = [list = std::move(ops.list), name = ops.cloud.str()](const std::string& sub) {
      auto listed = list(sub);
      if (!listed) {
        activitylog::Logf("Failed to list {} boxes: {}", name,
                          cloud::TruncateForLog(listed.error().Message()));
      }
      return listed;
    };
  }
  return deps;
}

}  // namespace skerrymoor::ui
