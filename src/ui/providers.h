// The five provider adapters as the dashboard sees them: borrowed, owned by
// the entry for the life of the process. A missing adapter is nullptr.
#pragma once

namespace skerrymoor::cloud {
class AzureProvider;
class GCPProvider;
class HetznerProvider;
class AWSProvider;
class VultrProvider;
}  // namespace skerrymoor::cloud

namespace skerrymoor::ui {

struct Providers {
  cloud::AzureProvider* azure = nullptr;
  cloud::GCPProvider* gcp = nullptr;
  cloud::HetznerProvider* hetzner = nullptr;
  cloud::AWSProvider* aws = nullptr;
  cloud::VultrProvider* vultr = nullptr;
};

}  // namespace skerrymoor::ui
