/*
 * Works out hourly Google Cloud machine prices. fetchGCPPrices first checks the price file's
 * modification time and, while the file is younger than kGCPPricingMaxAge, decodes it with
 * loadGCPPricingCache. Otherwise it gets an access token, either injected or from gcloud.
 * fetchFromBilling then pages through the Cloud Billing Catalog SKU list, and addSKU folds each
 * on-demand compute SKU into a region -> rate-key map. A result with no error and at least one
 * rate is written back to the file. gcpPrice turns that map into a price for one machine type and
 * uses the built-in per-family estimates whenever the catalogue gives 0.
 */
#include "cloud/gcp_pricing.h"

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <utility>

#include "common/strings.h"
#include "configdir/configdir.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/process.h"

namespace skerrymoor::cloud {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A runaway catalogue (a server handing out page tokens forever) must end.
constexpr int kMaxBillingPages = 500;

// One row of the built-in estimate table: a machine-type prefix and the dollars charged per vCPU
// and per GB of memory.
struct EstimateRate {
  std::string_view prefix;
  double perVCPU;
  double perGB;
};

// First matching prefix wins; "c2-" and "c2d-" share a row, as do "m1-" and "m2-".
constexpr EstimateRate kEstimates[] = {
    {"e2-", 0.021811, 0.002923},  {"n1-", 0.031611, 0.004237}, {"n2-", 0.031611, 0.004237},
    {"n2d-", 0.027502, 0.003686}, {"t2a-", 0.0224, 0.003},     {"c2-", 0.03398, 0.00455},
    {"c2d-", 0.03398, 0.00455},   {"c3-", 0.03716, 0.00498},   {"m1-", 0.0348, 0.0051},
    {"m2-", 0.0348, 0.0051},
};
// Used for any machine type that no prefix in kEstimates matches. Its rates equal the "n1-" row,
// and its empty prefix is never compared.
constexpr EstimateRate kDefaultEstimate{"", 0.031611, 0.004237};

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Returns "" for a non-object, a missing member or a non-string member, so callers can compare
// against fixed strings without checking types first.
std::string stringMember(const json& obj, const char* name) {
  if (!obj.is_object()) {
    return {};
  }
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) {
    return {};
  }
  return it->get<std::string>();
}

// Gives a pointer into obj only when the member exists with exactly the requested JSON type. The
// pointer is valid only as long as obj is.
const json* member(const json& obj, const char* name, json::value_t kind) {
  if (!obj.is_object()) {
    return nullptr;
  }
  auto it = obj.find(name);
  if (it == obj.end() || it->type() != kind) {
    return nullptr;
  }
  return &*it;
}

// "units" is a decimal number written as text; anything that does not read is 0.
double unitsValue(const json& price) {
  auto it = price.find("units");
  if (it == price.end()) {
    return 0;
  }
  // A plain JSON number is accepted as it is, alongside the text form.
  if (it->is_number()) {
    return it->get<double>();
  }
  if (!it->is_string()) {
    return 0;
  }
  const std::string& text = it->get_ref<const std::string&>();
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A partial read counts as unreadable: "12abc" leaves ptr short of the end and gives 0, not 12.
  if (ec != std::errc() || ptr != text.data() + text.size()) {
    return 0;
  }
  return value;
}

// The fractional part in billionths. addSKU divides it by 1e9, so units "0" with nanos 21811000
// gives 0.021811.
double nanosValue(const json& price) {
  auto it = price.find("nanos");
  if (it == price.end() || !it->is_number()) {
    return 0;
  }
  return it->get<double>();
}

// The rate key of a billing SKU, or "" when it prices nothing we use.
std::string_view rateKey(std::string_view description, std::string_view resourceGroup) {
  // Checks run in order and the first hit wins. N1 SKUs match either by the "N1 Predefined"
  // wording or by a generic "Instance Core"/"Instance Ram" description inside the N1Standard
  // group, so an N1Standard SKU whose text reads "E2 Instance Core" still becomes "n1-core".
  bool n1Group = resourceGroup == "N1Standard";
  if (contains(description, "N1 Predefined Instance Core") ||
      (contains(description, "Instance Core") && n1Group)) {
    return "n1-core";
  }
  if (contains(description, "N1 Predefined Instance Ram") ||
      (contains(description, "Instance Ram") && n1Group)) {
    return "n1-ram";
  }
  if (contains(description, "E2 Instance Core")) {
    return "e2-core";
  }
  if (contains(description, "E2 Instance Ram")) {
    return "e2-ram";
  }
  if (contains(description, "N2 Instance Core")) {
    return "n2-core";
  }
  if (contains(description, "N2 Instance Ram")) {
    return "n2-ram";
  }
  return {};
}

// Folds one SKU into the rates when it is an on-demand compute price we know.
void addSKU(const json& sku, GCPRateMap& rates) {
  // Only SKUs whose category has resourceFamily "Compute" and usageType "OnDemand" are kept. Any
  // other usage type is dropped before pricing is looked at.
  const json* category = member(sku, "category", json::value_t::object);
  if (category == nullptr || stringMember(*category, "resourceFamily") != "Compute" ||
      stringMember(*category, "usageType") != "OnDemand") {
    return;
  }
  const json* pricing = member(sku, "pricingInfo", json::value_t::array);
  if (pricing == nullptr || pricing->empty()) {
    return;
  }
  // Only the first pricing entry, and below it the first tier, are read. Later entries and tiers
  // are ignored.
  const json* expression = member(pricing->front(), "pricingExpression", json::value_t::object);
  const json* tiers =
      expression ? member(*expression, "tieredRates", json::value_t::array) : nullptr;
  if (tiers == nullptr || tiers->empty()) {
    return;
  }
  const json* unitPrice = member(tiers->front(), "unitPrice", json::value_t::object);
  // A missing unitPrice still stores a rate of 0. gcpPrice falls back to the estimate only when a
  // family's whole total comes to 0.
  double price = unitPrice ? unitsValue(*unitPrice) + nanosValue(*unitPrice) / 1e9 : 0;

  std::string_view key =
      rateKey(stringMember(sku, "description"), stringMember(*category, "resourceGroup"));
  if (key.empty()) {
    return;
  }
  const json* regions = member(sku, "serviceRegions", json::value_t::array);
  if (regions == nullptr) {
    return;
  }
  // The same price is written for every region the SKU lists. A later SKU with the same key and
  // region overwrites the earlier value.
  for (const json& region : *regions) {
    if (region.is_string()) {
      rates[region.get<std::string>()][std::string(key)] = price;
    }
  }
}

// Page tokens go into the query; encoding keeps them from adding parameters.
std::string queryEscape(std::string_view text) {
  // Every byte outside A-Z, a-z, 0-9 and -_.~ becomes %XX in upper-case hex, so a token "a+b=" is
  // sent as "a%2Bb%3D".
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// An error that cannot carry the token, whatever the HTTP layer put in its text.
common::Error withoutSecret(const common::Error& error, std::string_view secret) {
  // The error is returned unchanged when there is nothing to hide. An empty secret is skipped
  // because find matches an empty string at position 0.
  if (secret.empty() || !contains(error.Message(), secret)) {
    return error;
  }
  return common::Error(common::ReplaceAll(error.Message(), secret, "[redacted]"), error.Kind());
}

common::Error wrap(std::string_view context, common::Error cause) {
  return common::Error::WithContext(context, std::move(cause));
}

// Each request asks for up to 5000 SKUs and carries the previous page's nextPageToken. Any failure
// discards the rates gathered so far, so a partial catalogue is never returned.
GCPPriceFetch fetchFromBilling(const GCPPricingDeps& deps, const std::string& token) {
  std::shared_ptr<platform::HttpClient> http = deps.http;
  if (!http) {
    http = platform::NewHttpClient();
  }
  std::string base = deps.baseURL.empty() ? std::string(kGCPBillingBaseURL) : deps.baseURL;
  std::string url = fmt::format("{}/v1/services/{}/skus", base, kGCPComputeBillingService);

  GCPRateMap rates;
  std::set<std::string> seenTokens;
  std::string pageToken;
  for (int page = 0;; ++page) {
    if (page >= kMaxBillingPages) {
      return {{}, common::Error("failed to fetch SKUs: too many pages")};
    }
    platform::HttpRequest request;
    request.url = fmt::format("{}?pageSize=5000", url);
    if (!pageToken.empty()) {
      request.url += fmt::format("&pageToken={}", queryEscape(pageToken));
    }
    // The token goes only into this header. Transport errors below still have it stripped from
    // their text before they are wrapped.
    request.headers.emplace_back("Authorization", "Bearer " + token);
    request.timeout = kGCPBillingTimeout;

    auto response = http->Get(request);
    if (!response) {
      return {{}, wrap("failed to fetch SKUs", withoutSecret(response.error(), token))};
    }
    // An error page (expired token, quota) must not become a week of empty prices.
    if (response->status < 200 || response->status > 299) {
      return {{},
              common::Error(fmt::format("failed to fetch SKUs: HTTP status {}", response->status))};
    }
    // Parsing with exceptions turned off yields a discarded value instead of throwing on malformed
    // JSON.
    json body = json::parse(response->body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return {{}, common::Error("failed to parse SKUs: invalid JSON")};
    }
    auto skus = body.find("skus");
    // A missing or null "skus" member counts as an empty page, not an error. Only a present member
    // of another type is rejected.
    if (skus != body.end() && !skus->is_null() && !skus->is_array()) {
      return {{}, common::Error("failed to parse SKUs: skus is not a list")};
    }
    if (skus != body.end() && skus->is_array()) {
      for (const json& sku : *skus) {
        addSKU(sku, rates);
      }
    }
    pageToken = stringMember(body, "nextPageToken");
    if (pageToken.empty()) {
      break;
    }
    // A token seen before would repeat the same pages forever, so its second appearance ends the
    // fetch. The first page's empty token is never inserted.
    if (!seenTokens.insert(pageToken).second) {
      return {{}, common::Error("failed to fetch SKUs: repeated page token")};
    }
  }
  return {std::move(rates), std::nullopt};
}

}  // namespace

// Example: "e2-standard-4" with 4 vCPUs and 16 GB matches "e2-" and gives 0.021811*4 + 0.002923*16
// = 0.087244 + 0.046768 = 0.134012.
double estimateGCPPrice(std::string_view machineType, long long vcpu, double memoryGb) {
  const EstimateRate* rate = &kDefaultEstimate;
  for (const EstimateRate& r : kEstimates) {
    if (machineType.starts_with(r.prefix)) {
      rate = &r;
      break;
    }
  }
  return rate->perVCPU * static_cast<double>(vcpu) + rate->perGB * memoryGb;
}

// The region must equal a serviceRegions string from the catalogue exactly. A missing region, an
// unlisted family or missing keys leave price at 0 and fall through to the estimate.
double gcpPrice(const GCPRateMap& rates, std::string_view region, std::string_view machineType,
                long long vcpu, double memoryGb) {
  double price = 0;
  auto regionRates = rates.find(std::string(region));
  if (regionRates != rates.end()) {
    // Only these three families have catalogue rates; "n2d-" is not "n2-".
    for (std::string_view family : {"n1", "e2", "n2"}) {
      if (!machineType.starts_with(fmt::format("{}-", family))) {
        continue;
      }
      auto rate = [&](std::string_view kind) {
        auto it = regionRates->second.find(fmt::format("{}-{}", family, kind));
        return it == regionRates->second.end() ? 0.0 : it->second;
      };
      price = rate("core") * static_cast<double>(vcpu) + rate("ram") * memoryGb;
      break;
    }
  }
  // An exact 0 is the fallback signal, so a region whose core and ram rates are both 0 or absent
  // still gets the estimate.
  if (price == 0) {
    price = estimateGCPPrice(machineType, vcpu, memoryGb);
  }
  return price;
}

// Good entries are kept alongside the error, so a file with one bad region still prices the
// others. A read failure returns no rates at all.
GCPPriceFetch loadGCPPricingCache(const fs::path& path) {
  auto text = platform::ReadFile(path);
  if (!text) {
    return {{}, text.error()};
  }
  json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return {{}, common::Error("failed to decode price file: invalid JSON")};
  }
  GCPPriceFetch result;
  bool skipped = false;
  for (const auto& [region, keys] : doc.items()) {
    if (!keys.is_object()) {
      skipped = true;
      continue;
    }
    for (const auto& [key, value] : keys.items()) {
      if (!value.is_number()) {
        skipped = true;
        continue;
      }
      result.rates[region][key] = value.get<double>();
    }
  }
  if (skipped) {
    result.error = common::Error("failed to decode price file: entries of the wrong type");
  }
  return result;
}

// Every failure here is swallowed. The next fetchGCPPrices then finds an old or missing file and
// fetches again.
void saveGCPPricingCache(const fs::path& path, const GCPRateMap& rates) {
  json doc = json::object();
  for (const auto& [region, keys] : rates) {
    json entry = json::object();
    for (const auto& [key, value] : keys) {
      entry[key] = value;
    }
    doc[region] = std::move(entry);
  }
  std::string text;
  try {
    text = doc.dump() + "\n";
  } catch (const std::exception&) {
    return;  // region names that are not UTF-8
  }
  // A failed CreateDirectories is ignored. It only shows up as a failed write, which is ignored as
  // well.
  if (path.has_parent_path()) {
    (void)platform::CreateDirectories(path.parent_path(), platform::Access::kOwnerOnly);
  }
  // Atomic, so a crash mid-write never leaves a torn file that looks fresh.
  (void)platform::WriteFileAtomic(path, text, platform::Access::kOthersRead);
}

// With separate streams only result->out is used, and TrimSpace removes surrounding whitespace
// such as a trailing newline.
common::Result<std::string> gcloudAccessToken() {
  platform::ProcessOptions options;
  options.argv = {"gcloud", "auth", "print-access-token"};
  options.streams = platform::Streams::kSeparate;
  auto result = platform::RunProcessChecked(options);
  if (!result) {
    return common::Fail(result.error());
  }
  return std::string(common::TrimSpace(result->out));
}

// A file whose modification time cannot be read, for example a missing one, is treated as stale
// and triggers a fetch.
GCPPriceFetch fetchGCPPrices(const GCPPricingDeps& deps) {
  fs::path path = deps.pricingFile;
  if (path.empty()) {
    auto dir = configdir::ConfigDir();
    if (!dir) {
      return {{}, dir.error()};
    }
    path = *dir / kGCPPricingFileName;
  }

  std::error_code ec;
  auto modified = fs::last_write_time(path, ec);
  if (!ec) {
    const platform::Clock& clock = deps.clock ? *deps.clock : platform::SystemClock();
    // Converting file_clock to system time makes the age comparable with the clock's Now. A file
    // dated in the future has a negative age and counts as fresh.
    auto age = clock.Now() - std::chrono::file_clock::to_sys(modified);
    if (age < kGCPPricingMaxAge) {
      return loadGCPPricingCache(path);
    }
  }

  // An injected token source replaces running gcloud.
  auto token = deps.token ? deps.token() : gcloudAccessToken();
  if (!token) {
    return {{}, wrap("failed to get gcloud token", token.error())};
  }
  // An empty token would send a bare "Bearer " header, so it is rejected here before any request
  // is made.
  if (token->empty()) {
    return {{}, common::Error("failed to get gcloud token: empty token")};
  }
  GCPPriceFetch fetched = fetchFromBilling(deps, *token);
  // An empty catalogue is kept out of the file so the next listing asks again.
  if (!fetched.error && !fetched.rates.empty()) {
    saveGCPPricingCache(path, fetched.rates);
  }
  return fetched;
}

}  // namespace skerrymoor::cloud
