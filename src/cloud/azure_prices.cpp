// AzureProvider: hourly on-demand and spot prices from the Azure Retail Prices API.
#include <fmt/format.h>

#include <cctype>
#include <mutex>

#include "cloud/azure.h"
#include "cloud/decode.h"
#include "cloud/provider_log.h"
#include "common/strings.h"
#include "db/db.h"

namespace skerrymoor::cloud {

namespace {

using nlohmann::json;

constexpr std::chrono::seconds kPricesTimeout{30};
// A page of an answer is a few hundred kilobytes; anything near this is not a
// price list.
constexpr size_t kPricesMaxBody = 32u << 20;
// Pages of 100 items; the largest regions have a few thousand virtual machine
// prices. A chain of links longer than this is not followed further.
constexpr int kPricesMaxPages = 200;

// "scheme://host[:port]" of an address, lower case, without the scheme's
// default port; empty when it has no scheme.
std::string Origin(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) {
    return "";
  }
  size_t end = url.find_first_of("/?#", scheme + 3);
  std::string origin =
      common::ToLower(url.substr(0, end == std::string_view::npos ? url.size() : end));
  if (origin.starts_with("https://") && origin.ends_with(":443")) {
    origin.resize(origin.size() - 4);
  } else if (origin.starts_with("http://") && origin.ends_with(":80")) {
    origin.resize(origin.size() - 3);
  }
  return origin;
}

// The path of an address (from the first "/" after the host up to "?" or "#").
std::string_view PathOf(std::string_view url) {
  size_t scheme = url.find("://");
  size_t start = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (start == std::string_view::npos) {
    return "";
  }
  size_t end = url.find_first_of("?#", start);
  return url.substr(start, end == std::string_view::npos ? url.size() - start : end - start);
}

// A next-page link is followed only to the same service and path as the first
// page.
bool SamePriceService(std::string_view baseURL, std::string_view link) {
  return !Origin(link).empty() && Origin(link) == Origin(baseURL) &&
         PathOf(link) == "/api/retail/prices";
}

// Form encoding of a query value: unreserved characters stay, a blank becomes
// "+", everything else is percent-encoded.
std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Region names are lower-case letters and digits; anything else would change
// the meaning of the price filter.
bool PlainRegion(std::string_view region) {
  if (region.empty()) {
    return false;
  }
  for (unsigned char c : region) {
    if (!(std::islower(c) || std::isdigit(c) || c == '-')) {
      return false;
    }
  }
  return true;
}

// A price member: a JSON number, or null/missing for 0. Anything else fails the form.
bool PriceNumber(const json& obj, std::string_view name, double* out) {
  const json* v = Member(obj, name);
  if (v == nullptr || v->is_null()) {
    *out = 0;
    return true;
  }
  if (!v->is_number()) {
    return false;
  }
  *out = v->get<double>();
  return true;
}

}  // namespace

bool isSpotLikeAzurePrice(std::string_view productName, std::string_view skuName,
                          std::string_view meterName) {
  std::string text = common::ToLower(fmt::format("{} {} {}", productName, skuName, meterName));
  return text.find("spot") != std::string::npos || text.find("low priority") != std::string::npos;
}

std::string AzurePricesURL(std::string_view baseURL, std::string_view region) {
  std::string filter = fmt::format(
      "serviceName eq 'Virtual Machines' and armRegionName eq '{}' and priceType eq "
      "'Consumption'",
      region);
  return fmt::format("{}/api/retail/prices?{}={}", baseURL, QueryEscape("$filter"),
                     QueryEscape(filter));
}

namespace {

// One page of an answer: its items appended to `items`, its "NextPageLink"
// (empty on the last page) in `nextPage`.
common::Status ReadAzurePricesPage(std::string_view body, json& items, std::string& nextPage) {
  nextPage.clear();
  auto parsed = ParseJSON(body);
  if (!parsed) {
    return common::Fail(parsed.error());
  }
  if (!parsed->is_object()) {
    return common::Fail("cannot unmarshal {} into a price answer", parsed->type_name());
  }
  const json* pageItems = ArrayMember(*parsed, "Items");
  if (pageItems == nullptr) {
    // An answer without a list is an error page in JSON form, not "no prices".
    return common::Fail("price answer has no Items list");
  }
  for (const auto& item : *pageItems) {
    items.push_back(item);
  }
  nextPage = StringMember(*parsed, "NextPageLink");
  return common::Ok();
}

// The prices of the items of every page read: the lowest hourly price of each
// size, spot prices apart.
AzurePriceMap MergeAzurePriceItems(const json& items) {
  AzurePriceMap result;
  AzurePriceMap spot;
  for (const auto& item : items) {
    std::string sku = StringMember(item, "armSkuName");
    if (sku.empty() || StringMember(item, "unitOfMeasure").find("Hour") == std::string::npos) {
      continue;
    }
    double price = floatFromAny(item, "retailPrice");
    if (isSpotLikeAzurePrice(StringMember(item, "productName"), StringMember(item, "skuName"),
                             StringMember(item, "meterName"))) {
      auto it = spot.find(sku);
      if (it == spot.end()) {
        spot.emplace(sku, azurePrice{0, price});
      } else if (it->second.Spot > price || it->second.Spot == 0) {
        it->second.Spot = price;
      }
    } else {
      auto it = result.find(sku);
      if (it == result.end()) {
        result.emplace(sku, azurePrice{price, 0});
      } else if (it->second.OnDemand > price || it->second.OnDemand == 0) {
        it->second.OnDemand = price;
      }
    }
  }
  for (const auto& [sku, s] : spot) {
    auto it = result.find(sku);
    if (it == result.end()) {
      result.emplace(sku, azurePrice{s.OnDemand, s.Spot});
    } else if (it->second.Spot == 0) {
      it->second.Spot = s.Spot;
    }
  }
  return result;
}

}  // namespace

common::Result<AzurePriceMap> ParseAzurePrices(std::string_view body) {
  json items = json::array();
  std::string next;
  if (auto read = ReadAzurePricesPage(body, items, next); !read) {
    return std::unexpected(read.error());
  }
  return MergeAzurePriceItems(items);
}

std::string EncodeAzurePrices(const AzurePriceMap& prices) {
  json out = json::object();
  for (const auto& [sku, p] : prices) {
    out[sku] = json{{"on_demand", p.OnDemand}, {"spot", p.Spot}};
  }
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<AzurePriceMap> DecodeAzurePrices(std::string_view text) {
  auto parsed = ParseJSON(text);
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  AzurePriceMap pairs;
  bool pairsOK = true;
  for (const auto& [sku, v] : parsed->items()) {
    azurePrice p;
    if (v.is_null()) {
      pairs[sku] = p;
      continue;
    }
    if (!v.is_object()) {
      pairsOK = false;
      break;
    }
    // Member names match without regard to case, as the store's JSON reading does.
    bool ok = true;
    for (const auto& [name, member] : v.items()) {
      double* slot = nullptr;
      if (common::EqualsIgnoreCase(name, "on_demand")) {
        slot = &p.OnDemand;
      } else if (common::EqualsIgnoreCase(name, "spot")) {
        slot = &p.Spot;
      }
      if (slot != nullptr && !PriceNumber(v, name, slot)) {
        ok = false;
        break;
      }
    }
    if (!ok) {
      pairsOK = false;
      break;
    }
    pairs[sku] = p;
  }
  if (pairsOK) {
    return pairs;
  }
  // The older form: size name -> on-demand price.
  AzurePriceMap plain;
  for (const auto& [sku, v] : parsed->items()) {
    if (v.is_null()) {
      plain[sku] = {};
    } else if (v.is_number()) {
      plain[sku] = {v.get<double>(), 0};
    } else {
      return std::nullopt;
    }
  }
  return plain;
}

AzurePriceMap AzureProvider::fetchPrices(const std::string& regionIn) {
  const std::string region = common::ToLower(regionIn);
  {
    std::shared_lock lock(cacheMu);
    if (auto it = cache.prices.find(region); it != cache.prices.end()) {
      return it->second;
    }
  }
  const std::string key = "azure:prices:" + region;
  if (db != nullptr) {
    if (auto text = db->GetCacheWithTTL(key, kStoreTTL)) {
      if (auto stored = DecodeAzurePrices(*text)) {
        std::unique_lock lock(cacheMu);
        cache.prices[region] = *stored;
        return std::move(*stored);
      }
    }
  }

  if (!PlainRegion(region)) {
    azLogf("Prices API error for {}: invalid region name", region);
    return {};
  }
  json items = json::array();
  std::string url = AzurePricesURL(pricesBaseURL_, region);
  for (int page = 1; !url.empty(); ++page) {
    platform::HttpRequest request;
    request.url = url;
    request.timeout = kPricesTimeout;
    request.maxBodyBytes = kPricesMaxBody;
    auto response = http_->Get(request);
    if (!response) {
      // Transport failures and an oversized body both end here.
      azLogf("Prices API error for {}: {}", region, response.error().Message());
      return page == 1 ? AzurePriceMap{} : MergeAzurePriceItems(items);
    }
    if (response->status < 200 || response->status > 299) {
      // An error answer is not a price list, even when it is JSON; remembering
      // it would hide every price for a day. Pages read before it are used
      // for this call only.
      azLogf("Prices API error for {}: HTTP status {}", region, response->status);
      return page == 1 ? AzurePriceMap{} : MergeAzurePriceItems(items);
    }
    std::string next;
    if (auto read = ReadAzurePricesPage(response->body, items, next); !read) {
      azLogf("Prices API parse error: {}", read.error().Message());
      return page == 1 ? AzurePriceMap{} : MergeAzurePriceItems(items);
    }
    url.clear();
    if (next.empty() || next == request.url) {
      break;
    }
    if (!SamePriceService(pricesBaseURL_, next)) {
      azLogf("Prices API error for {}: next page link leaves the price service: {}", region, next);
      return MergeAzurePriceItems(items);
    }
    if (page >= kPricesMaxPages) {
      azLogf("Prices for {}: stopped after {} pages", region, page);
      break;
    }
    url = std::move(next);
  }
  AzurePriceMap prices = MergeAzurePriceItems(items);
  azLogf("Fetched {} prices for region {}", prices.size(), region);
  {
    std::unique_lock lock(cacheMu);
    cache.prices[region] = prices;
  }
  if (db != nullptr) {
    (void)db->SetCache(key, EncodeAzurePrices(prices));
  }
  return prices;
}

}  // namespace skerrymoor::cloud
