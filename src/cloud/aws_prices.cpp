// Offers and prices of the AWS adapter: the pricing tables, the price
// documents of the pricing service, each region's offer list and the price
// fetch that runs in the background.
#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cloud/aws.h"
#include "cloud/aws_catalog.h"
#include "cloud/decode.h"
#include "cloud/provider_log.h"

namespace skerrymoor::cloud {

namespace {

using common::Result;
using nlohmann::json;

// Every instance type of a region, with what an offer shows of it.
constexpr char kInstanceTypesQuery[] =
    "InstanceTypes[*].{InstanceType:InstanceType,VCpuInfo:VCpuInfo,"
    "MemoryInfo:MemoryInfo,ProcessorInfo:ProcessorInfo}";

}  // namespace

// ---------------------------------------------------------------- tables

std::optional<std::string_view> AWSPricingLocation(std::string_view region) {
  // Built once on first use and shared by all threads. Keys view literals, so a lookup needs no
  // copy of `region`. A code missing from the table, such as "ca-west-1", gives nullopt, and
  // fetchPricesFromAPI then keeps the estimated prices for that region.
  static const std::map<std::string_view, std::string_view> locations = {
      {"us-east-1", "US East (N. Virginia)"},
      {"us-east-2", "US East (Ohio)"},
      {"us-west-1", "US West (N. California)"},
      {"us-west-2", "US West (Oregon)"},
      {"af-south-1", "Africa (Cape Town)"},
      {"ap-east-1", "Asia Pacific (Hong Kong)"},
      {"ap-south-1", "Asia Pacific (Mumbai)"},
      {"ap-south-2", "Asia Pacific (Hyderabad)"},
      {"ap-northeast-1", "Asia Pacific (Tokyo)"},
      {"ap-northeast-2", "Asia Pacific (Seoul)"},
      {"ap-northeast-3", "Asia Pacific (Osaka)"},
      {"ap-southeast-1", "Asia Pacific (Singapore)"},
      {"ap-southeast-2", "Asia Pacific (Sydney)"},
      {"sa-east-1", "South America (Sao Paulo)"},
      {"ap-southeast-3", "Asia Pacific (Jakarta)"},
      {"ap-southeast-4", "Asia Pacific (Melbourne)"},
      {"ca-central-1", "Canada (Central)"},
      {"eu-central-1", "EU (Frankfurt)"},
      {"eu-central-2", "Europe (Zurich)"},
      {"eu-west-1", "EU (Ireland)"},
      {"eu-west-2", "EU (London)"},
      {"eu-west-3", "EU (Paris)"},
      {"eu-south-1", "EU (Milan)"},
      {"eu-south-2", "Europe (Spain)"},
      {"eu-north-1", "EU (Stockholm)"},
      {"me-south-1", "Middle East (Bahrain)"},
      {"me-central-1", "Middle East (UAE)"},
      {"il-central-1", "Israel (Tel Aviv)"},
  };
  auto it = locations.find(region);
  if (it == locations.end()) {
    return std::nullopt;
  }
  return it->second;
}

const std::map<std::string, double>& AWSBasePrices() {
  // The immediately called lambda fills the table during the static's one-time initialisation, so
  // concurrent first calls see a complete map.
  static const std::map<std::string, double> prices = [] {
    std::map<std::string, double> m;
    // Each size becomes the key "family.size": for example "m5" with "4xlarge" makes "m5.4xlarge".
    // A repeated key keeps the last price given.
    auto family = [&m](std::string_view name,
                       std::initializer_list<std::pair<std::string_view, double>> sizes) {
      for (const auto& [size, price] : sizes) {
        m[fmt::format("{}.{}", name, size)] = price;
      }
    };
    family("t3", {{"nano", 0.0052},
                  {"micro", 0.0104},
                  {"small", 0.0208},
                  {"medium", 0.0416},
                  {"large", 0.0832},
                  {"xlarge", 0.1664},
                  {"2xlarge", 0.3328}});
    family("t2", {{"nano", 0.0058},
                  {"micro", 0.0116},
                  {"small", 0.023},
                  {"medium", 0.0464},
                  {"large", 0.0928},
                  {"xlarge", 0.1856},
                  {"2xlarge", 0.3712}});
    family("m5", {{"large", 0.096},
                  {"xlarge", 0.192},
                  {"2xlarge", 0.384},
                  {"4xlarge", 0.768},
                  {"8xlarge", 1.536},
                  {"12xlarge", 2.304},
                  {"16xlarge", 3.072},
                  {"24xlarge", 4.608}});
    family("m6i", {{"large", 0.096},
                   {"xlarge", 0.192},
                   {"2xlarge", 0.384},
                   {"4xlarge", 0.768},
                   {"8xlarge", 1.536},
                   {"12xlarge", 2.304}});
    family("c5", {{"large", 0.085}, {"xlarge", 0.17}, {"2xlarge", 0.34}, {"4xlarge", 0.68}});
    family("r5", {{"large", 0.126}, {"xlarge", 0.252}, {"2xlarge", 0.504}, {"4xlarge", 1.008}});
    family("t3a", {{"nano", 0.0047},
                   {"micro", 0.0094},
                   {"small", 0.0188},
                   {"medium", 0.0376},
                   {"large", 0.0752},
                   {"xlarge", 0.1504},
                   {"2xlarge", 0.3008}});
    family("m6a",
           {{"large", 0.0864}, {"xlarge", 0.1728}, {"2xlarge", 0.3456}, {"4xlarge", 0.6912}});
    family("c6i", {{"large", 0.085}, {"xlarge", 0.17}, {"2xlarge", 0.34}, {"4xlarge", 0.68}});
    return m;
  }();
  return prices;
}

double AWSRegionMultiplier(std::string_view region) {
  // substr never throws here because position 0 is always in range. A code shorter than three
  // bytes is compared whole and so falls through to 1.0.
  std::string_view prefix = region.substr(0, 3);
  if (prefix == "ap-") {
    // For example "ap-southeast-2" gives 1.15. Prefixes not listed ("us-", "ca-", "il-") fall
    // through to 1.0, the same as us-east-1.
    return 1.15;
  }
  if (prefix == "eu-") {
    return 1.1;
  }
  if (prefix == "sa-") {
    return 1.25;
  }
  if (prefix == "af-") {
    return 1.2;
  }
  if (prefix == "me-") {
    return 1.15;
  }
  return 1.0;
}

Result<std::map<std::string, double>> parseAWSPriceList(std::string_view output) {
  auto envelope = ParseJSON(output);
  if (!envelope) {
    return std::unexpected(envelope.error());
  }
  // Only a malformed envelope is an error. A missing or non-array "PriceList" yields an empty map,
  // which fetchPricesFromAPI reports as "no prices parsed".
  if (!envelope->is_object()) {
    return common::Fail("price list is not an object");
  }
  const json* list = ArrayMember(*envelope, "PriceList");
  std::map<std::string, double> prices;
  if (list == nullptr) {
    return prices;
  }
  // Each entry is a whole JSON document encoded as a string, so it is decoded a second time.
  // Entries that fail are skipped rather than failing the list.
  for (const json& item : *list) {
    if (!item.is_string()) {
      continue;
    }
    auto doc = ParseJSON(item.get_ref<const std::string&>());
    if (!doc || !doc->is_object()) {
      continue;
    }
    const json* product = ObjectMember(*doc, "product");
    const json* attributes = product ? ObjectMember(*product, "attributes") : nullptr;
    std::string type = attributes ? StringMember(*attributes, "instanceType") : "";
    if (type.empty()) {
      continue;
    }
    const json* terms = ObjectMember(*doc, "terms");
    const json* onDemand = terms ? ObjectMember(*terms, "OnDemand") : nullptr;
    if (onDemand == nullptr || onDemand->empty()) {
      continue;
    }
    // One term and one of its dimensions: on-demand Linux has one of each.
    const json& term = onDemand->begin().value();
    // A term or dimension that is not an object is skipped the same way as a missing one.
    const json* dimensions = term.is_object() ? ObjectMember(term, "priceDimensions") : nullptr;
    if (dimensions == nullptr || dimensions->empty()) {
      continue;
    }
    const json& dimension = dimensions->begin().value();
    const json* perUnit = dimension.is_object() ? ObjectMember(dimension, "pricePerUnit") : nullptr;
    std::string usd = perUnit ? StringMember(*perUnit, "USD") : "";
    double price = 0;
    // The price is kept only when the whole string is a number and it is above zero. An empty
    // "USD" value or "0.0000000000" leaves the type out. A later document for the same type
    // overwrites an earlier one.
    auto [end, ec] = std::from_chars(usd.data(), usd.data() + usd.size(), price);
    if (ec == std::errc() && end == usd.data() + usd.size() && price > 0) {
      prices[type] = price;
    }
  }
  return prices;
}

// ---------------------------------------------------------------- offers

Result<std::vector<models::Offer>> AWSProvider::ListOffers(const std::string& region) {
  // Passes fresh=false to ListOffersCached.
  return listOffers(region, false);
}

Result<std::vector<models::Offer>> AWSProvider::ListOffersFresh(const std::string& region) {
  // Passes fresh=true to ListOffersCached.
  return listOffers(region, true);
}

Result<std::vector<models::Offer>> AWSProvider::listOffers(const std::string& region, bool fresh) {
  OfferCacheArgs args;
  args.cacheMu = &cacheMu;
  args.offers = &cache.offers;
  args.store = db;
  args.cloud = "aws";
  args.region = region;
  args.fresh = fresh;
  args.lowerCaseRegion = false;
  // ListOffersCached runs this lambda to build the list. The lambda ignores its argument and
  // queries the captured `region`.
  return ListOffersCached(args, [&](const std::string&) -> Result<std::vector<models::Offer>> {
    CommandResult res = run({"ec2", "describe-instance-types", "--query", kInstanceTypesQuery,
                             "--region", region, "--output", "json"});
    if (!res.ok()) {
      return common::Wrapf(*res.error, "failed to list instance types: {}");
    }
    auto records = ParseObjectList(res.output, false);
    if (!records) {
      return common::Wrapf(records.error(), "failed to parse instance types: {}");
    }
    models::Region place = placedRegion(region);
    // This call may return estimates and start a background fetch. Offers built on a first listing
    // can therefore carry estimated prices, while later listings get fetched ones.
    std::map<std::string, double> prices = fetchPrices(region);
    std::vector<models::Offer> offers;
    offers.reserve(records->size());
    for (const json& rec : *records) {
      models::Offer o;
      o.Cloud = "aws";
      o.Region = place;
      o.ProviderSKU = StringMember(rec, "InstanceType");
      const json* vcpu = ObjectMember(rec, "VCpuInfo");
      o.VCPU = vcpu ? intFromAny(*vcpu, "DefaultVCpus") : 0;
      const json* memory = ObjectMember(rec, "MemoryInfo");
      // Memory is given in MiB and shown in GiB: 16384 MiB becomes 16.0.
      o.RAMGb = memory ? static_cast<double>(intFromAny(*memory, "SizeInMiB")) / 1024.0 : 0;
      bool arm = false;
      if (const json* proc = ObjectMember(rec, "ProcessorInfo")) {
        if (const json* archs = ArrayMember(*proc, "SupportedArchitectures")) {
          for (const json& a : *archs) {
            // An instance type counts as Arm if any of its supported architectures is "arm64".
            arm = arm || (a.is_string() && a.get_ref<const std::string&>() == "arm64");
          }
        }
      }
      o.Arch = arm ? "arm" : "x86";
      const std::string& t = o.ProviderSKU;
      // Types from the t2, t3, t3a and t4g families are marked as shared performance; every other
      // type is dedicated.
      bool shared = t.starts_with("t2.") || t.starts_with("t3.") || t.starts_with("t3a.") ||
                    t.starts_with("t4g.");
      o.Perf = shared ? "shared" : "dedicated";
      auto price = prices.find(t);
      // A type missing from the price map gets 0. With estimates, only the 51 types in the base
      // table have a price.
      o.PricePerHour = price == prices.end() ? 0 : price->second;
      offers.push_back(std::move(o));
    }
    return offers;
  });
}

// ---------------------------------------------------------------- prices

std::map<std::string, double> AWSProvider::estimatePrices(const std::string& region) const {
  std::map<std::string, double> out;
  // For example, m5.large in eu-west-1 comes to 0.096 * 1.1 = 0.1056 per hour.
  double m = AWSRegionMultiplier(region);
  for (const auto& [type, price] : AWSBasePrices()) {
    out[type] = price * m;
  }
  return out;
}

std::map<std::string, double> AWSProvider::fetchPrices(const std::string& region) {
  {
    // A shared lock is enough for reading. An empty entry is treated like a missing one, so it
    // never hides the store or the estimates.
    std::shared_lock lock(cacheMu);
    auto it = cache.prices.find(region);
    if (it != cache.prices.end() && !it->second.empty()) {
      return it->second;
    }
  }
  if (db != nullptr) {
    // This key matches the one fetchPricesFromAPI writes. An entry older than kStoreTTL is not
    // returned.
    if (auto text = db->GetCacheWithTTL(fmt::format("aws:prices:{}", region), kStoreTTL)) {
      auto doc = ParseJSON(*text);
      if (doc && doc->is_object() && !doc->empty()) {
        std::map<std::string, double> stored;
        // Values that are not numbers are dropped. If none survive, the code falls through to
        // estimates and a new fetch.
        for (const auto& [type, value] : doc->items()) {
          if (value.is_number()) {
            stored[type] = value.get<double>();
          }
        }
        if (!stored.empty()) {
          {
            std::unique_lock lock(cacheMu);
            cache.prices[region] = stored;
          }
          awsLogf("Prices for {} loaded from cache ({} types)", region, stored.size());
          return stored;
        }
      }
    }
  }
  // The estimates are stored in memory before the background fetch starts. Calls made after this
  // find them there and do not start another fetch.
  std::map<std::string, double> estimates = estimatePrices(region);
  {
    std::unique_lock lock(cacheMu);
    cache.prices[region] = estimates;
  }
  // The task uses `this`. StopBackgroundTasks or WaitForBackgroundTasks join it.
  startBackground([this, region] { fetchPricesFromAPI(region); });
  return estimates;
}

void AWSProvider::fetchPricesFromAPI(const std::string& region) {
  // When the region has no pricing location, the task returns at once and the estimates already
  // cached stay in place.
  auto location = AWSPricingLocation(region);
  if (!location) {
    awsLogf("Unknown region for pricing: {}, using estimates", region);
    return;
  }
  // Checked before the download so that a quit already under way skips it entirely.
  if (stopping_) {
    return;
  }
  awsLogf("Fetching real prices for {} from AWS Pricing API...", region);
  // A download of many megabytes: a quit stops it instead of waiting for it.
  const std::vector<std::string> args = {
      "pricing",
      "get-products",
      "--service-code",
      "AmazonEC2",
      "--filters",
      fmt::format("Type=TERM_MATCH,Field=location,Value={}", *location),
      "Type=TERM_MATCH,Field=operatingSystem,Value=Linux",
      "Type=TERM_MATCH,Field=tenancy,Value=Shared",
      "Type=TERM_MATCH,Field=capacitystatus,Value=Used",
      "Type=TERM_MATCH,Field=preInstalledSw,Value=NA",
      "--region",
      "us-east-1",
      "--output",
      "json"};
  // The run watches stopping_ while it is going on. The flag is checked again afterwards because a
  // cancelled run's output is not used.
  CommandResult res = runner->RunCancellable(args, stopping_);
  if (stopping_) {
    awsLogf("Price download for {} stopped", region);
    return;
  }
  if (!res.ok()) {
    awsLogf("Pricing API error for {}: {}", region, res.error->Message());
    return;
  }
  auto prices = parseAWSPriceList(res.output);
  if (!prices) {
    awsLogf("Failed to parse pricing response for {}: {}", region, prices.error().Message());
    return;
  }
  // An empty result leaves the estimates in the cache rather than replacing them with nothing.
  if (prices->empty()) {
    awsLogf("No prices parsed for {}", region);
    return;
  }
  awsLogf("Fetched {} real prices for {}", prices->size(), region);
  {
    std::unique_lock lock(cacheMu);
    // This overwrites the estimates, so later fetchPrices calls and offer listings get these
    // prices.
    cache.prices[region] = *prices;
  }
  if (db != nullptr) {
    // Saved as a flat object of type to price, the shape fetchPrices reads back. The dump replaces
    // invalid UTF-8 instead of throwing, and the result of SetCache is ignored.
    json doc = json::object();
    for (const auto& [type, price] : *prices) {
      doc[type] = price;
    }
    (void)db->SetCache(fmt::format("aws:prices:{}", region),
                       doc.dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

void AWSProvider::StopBackgroundTasks() {
  // The flag is set first so that startBackground refuses new tasks and a running download can
  // stop. Only then are the threads joined.
  stopping_ = true;
  WaitForBackgroundTasks();
}

void AWSProvider::startBackground(std::function<void()> task) {
  std::lock_guard lock(backgroundMu_);
  // The flag is checked under backgroundMu_. A task offered while WaitForBackgroundTasks is
  // swapping is either refused or picked up on its next round.
  if (stopping_) {
    return;
  }
  // The thread starts at once. Its handle is kept until WaitForBackgroundTasks joins it.
  background_.emplace_back([task = std::move(task)] {
    // A background task must never take the process down.
    try {
      task();
    } catch (const std::exception& e) {
      awsLogf("background task failed: {}", e.what());
    } catch (...) {
      awsLog("background task failed");
    }
  });
}

void AWSProvider::WaitForBackgroundTasks() {
  // The loop runs again because tasks can be added while others are being joined. It returns only
  // when a swap finds nothing left.
  while (true) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(backgroundMu_);
      // The swap happens under the lock but the joins happen outside it, so startBackground is not
      // blocked while threads finish.
      threads.swap(background_);
    }
    if (threads.empty()) {
      return;
    }
    for (auto& t : threads) {
      t.join();
    }
  }
}

}  // namespace skerrymoor::cloud
