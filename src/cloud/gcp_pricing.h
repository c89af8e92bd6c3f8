// Google Cloud prices: per-region rates from the Cloud Billing Catalog API, kept
// in a price file for 7 days, and built-in estimates when there are none.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace skerrymoor::platform {
class HttpClient;
class Clock;
}  // namespace skerrymoor::platform

namespace skerrymoor::cloud {

// region -> rate key ("n1-core", "n1-ram", "e2-core", "e2-ram", "n2-core",
// "n2-ram") -> US dollars per vCPU-hour or GB-hour.
using GCPRateMap = std::map<std::string, std::map<std::string, double>>;

inline constexpr std::string_view kGCPPricingFileName = "gcp_pricing_cache.json";
inline constexpr std::string_view kGCPBillingBaseURL = "https://cloudbilling.googleapis.com";
inline constexpr std::string_view kGCPComputeBillingService = "6F81-5844-456A";
inline constexpr std::chrono::hours kGCPPricingMaxAge{24 * 7};
inline constexpr std::chrono::seconds kGCPBillingTimeout{60};

// What fetching the rates needs. Empty members get the real thing.
struct GCPPricingDeps {
  std::shared_ptr<platform::HttpClient> http;  // null: the platform's client
  // The access token for the billing API (a secret: never logged or stored).
  std::function<common::Result<std::string>()> token;
  // The price file; "<config dir>/gcp_pricing_cache.json" when empty.
  std::filesystem::path pricingFile;
  const platform::Clock* clock = nullptr;  // the wall clock when null
  std::string baseURL;                     // kGCPBillingBaseURL when empty
};

// Rates, and the error met on the way: rates that came with an error (a price
// file that decoded only in part) are still usable.
struct GCPPriceFetch {
  GCPRateMap rates;
  std::optional<common::Error> error;
};

// The rates: from the price file while it is younger than 7 days, else from the
// billing API (then written to the file). Any thread; the file is replaced
// atomically, so parallel callers read either the old or the new file.
GCPPriceFetch fetchGCPPrices(const GCPPricingDeps& deps);

// Decodes the price file; entries of the wrong shape are skipped and reported.
GCPPriceFetch loadGCPPricingCache(const std::filesystem::path& path);
// Writes the rates as one line of compact JSON; failures are ignored.
void saveGCPPricingCache(const std::filesystem::path& path, const GCPRateMap& rates);

// Built-in on-demand estimate: per-vCPU rate x vCPUs + per-GB rate x memory.
double estimateGCPPrice(std::string_view machineType, long long vcpu, double memoryGb);

// The hourly price of a machine type in a region: the region's rates for the
// n1-, e2- and n2- families, else (or when that gives 0) the estimate.
double gcpPrice(const GCPRateMap& rates, std::string_view region, std::string_view machineType,
                long long vcpu, double memoryGb);

// The real token source: `gcloud auth print-access-token`, standard output only.
common::Result<std::string> gcloudAccessToken();

}  // namespace skerrymoor::cloud
