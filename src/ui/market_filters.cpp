/*
 * Turns the market page's filter bar text into ranges and filters, groups offers' regions into
 * geographic cluster labels, and decides which offers pass and in what order they sort. It also
 * formats the page's text: prices and their colours, the data-age line with its pending-refresh
 * notice, the title with the sort key, and the log entry and short note for regions that failed.
 * BuildWorkList orders the regions of a fresh fetch. The functions share no state; the cluster map
 * from buildClusters is the one value the labelling, filtering and sorting calls all take.
 */
#include "ui/market_filters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <ctime>
#include <set>
#include <tuple>

#include "common/strings.h"
#include "geo/cluster.h"
#include "geo/regions.h"
#include "platform/localtime.h"

namespace skerrymoor::ui {
namespace {

// The whole text as a number; a leading '+' is allowed, as people type it.
template <typename T>
std::optional<T> ParseNumber(std::string_view s) {
  // from_chars takes no leading '+', so it is stripped here, but only when more text follows; a
  // lone "+" stays and fails to parse.
  if (s.size() > 1 && s.front() == '+') {
    s.remove_prefix(1);
  }
  if (s.empty()) {
    return std::nullopt;
  }
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The number must use up the whole text: "12a" gives nullopt, as does a value out of T's range.
  if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return value;
}

// The accepted forms: "8+" and a plain "8" both mean at least 8; "4-16" is 4 to 16; "-16" is at
// most 16 and "4-" at least 4. A side that does not parse is left open, and text that fits no form
// gives a range with neither bound.
template <typename T>
Range<T> ParseRange(std::string_view text) {
  std::string_view s = common::TrimSpace(text);
  if (s.empty()) {
    return {};
  }
  // A trailing '+' is tested before the dash, so "8+" never reaches the dash split.
  if (s.back() == '+') {
    if (auto v = ParseNumber<T>(s.substr(0, s.size() - 1))) {
      return {*v, std::nullopt};
    }
    return {};
  }
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    Range<T> r;
    if (auto left = common::TrimSpace(s.substr(0, dash)); !left.empty()) {
      r.min = ParseNumber<T>(left);
    }
    if (auto right = common::TrimSpace(s.substr(dash + 1)); !right.empty()) {
      r.max = ParseNumber<T>(right);
    }
    return r;
  }
  if (auto v = ParseNumber<T>(s)) {
    return {*v, std::nullopt};
  }
  return {};
}

bool IsAllOrEmpty(std::string_view lowered) { return lowered.empty() || lowered == "all"; }

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Flooring to whole days first keeps the time of day in 0 to 24 hours, also for times before the
// epoch.
platform::LocalDateTime UTCFields(models::TimePoint t) {
  auto days = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd(days);
  std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(t - days));
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()),
          static_cast<int>(hms.seconds().count())};
}

std::string_view MonthName(int month) {
  return month >= 1 && month <= 12 ? kMonths[static_cast<size_t>(month - 1)] : "???";
}

}  // namespace

Range<long long> parseIntRange(std::string_view text) { return ParseRange<long long>(text); }
Range<double> parseFloatRange(std::string_view text) { return ParseRange<double>(text); }

// The cloud part is lower-cased, so a cloud whose text is "AWS" with region "us-east-1" gives
// "aws:us-east-1".
std::string ClusterKey(const models::Region& region) {
  std::string key = common::ToLower(region.Cloud.str());
  key += ':';
  key += region.ID;
  return key;
}

RegionClusterMap buildClusters(std::span<const models::Offer> offers) {
  // Distinct regions by key, a later offer's region replacing an earlier one.
  std::unordered_map<std::string, size_t> slot;
  std::vector<models::Region> regions;
  for (const auto& offer : offers) {
    // The slot of a key's first appearance is kept, so the region list keeps first-seen order
    // while a later offer's region data replaces the earlier copy.
    auto [it, added] = slot.try_emplace(ClusterKey(offer.Region), regions.size());
    if (added) {
      regions.push_back(offer.Region);
    } else {
      regions[it->second] = offer.Region;
    }
  }
  // Meta locations are removed before clustering, so their offers get no label and ClusterLabel
  // returns empty for them.
  std::erase_if(regions,
                [](const models::Region& r) { return geo::IsMetaLocation(r.Cloud.str(), r.ID); });
  RegionClusterMap out;
  for (const auto& cluster : geo::ClusterByAnchors(regions)) {
    for (const auto& member : cluster.Members) {
      out[ClusterKey(member)] = cluster.Label;
    }
  }
  return out;
}

// The returned view points into the map, so it is valid only while `clusters` lives and is
// unchanged.
std::string_view ClusterLabel(const RegionClusterMap& clusters, const models::Offer& offer) {
  auto it = clusters.find(ClusterKey(offer.Region));
  return it == clusters.end() ? std::string_view{} : std::string_view(it->second);
}

std::vector<std::string> GeoOptions(std::span<const models::Offer> offers,
                                    const RegionClusterMap& clusters) {
  std::vector<std::string> labels;
  for (const auto& offer : offers) {
    labels.emplace_back(ClusterLabel(clusters, offer));
  }
  return GeoOptionsOfLabels(labels);
}

// "All" always comes first; empty labels and any literal "All" are dropped, and the std::set both
// removes duplicates and sorts the rest.
std::vector<std::string> GeoOptionsOfLabels(std::span<const std::string> labels) {
  std::set<std::string, std::less<>> distinct;
  for (const auto& label : labels) {
    if (!label.empty() && label != "All") {
      distinct.emplace(label);
    }
  }
  std::vector<std::string> out{"All"};
  out.insert(out.end(), distinct.begin(), distinct.end());
  return out;
}

// When the earlier choice is no longer offered, index 0 is chosen, which is "All" for lists from
// GeoOptionsOfLabels.
int GeoOptionIndex(const std::vector<std::string>& options, std::string_view previous) {
  for (size_t i = 0; i < options.size(); ++i) {
    if (options[i] == previous) {
      return static_cast<int>(i);
    }
  }
  return 0;
}

// The geo text keeps its case because OfferPasses compares it exactly with cluster labels; the
// other texts are lower-cased for the case-free comparisons there.
MarketFilters ReadFilters(std::string_view geo, std::string_view cloud, std::string_view perf,
                          std::string_view arch, std::string_view search, std::string_view chips,
                          std::string_view ram) {
  MarketFilters f;
  f.geo = std::string(geo);
  f.cloud = common::ToLower(cloud);
  f.perf = common::ToLower(perf);
  f.arch = common::ToLower(arch);
  f.query = common::ToLower(common::TrimSpace(search));
  f.vcpu = parseIntRange(chips);
  f.ramGb = parseFloatRange(ram);
  return f;
}

// Only the part appended now is lower-cased, so one buffer can hold the search text of many offers
// without lowering earlier parts again.
void AppendSearchText(std::string& out, const models::Offer& offer, std::string_view label) {
  const size_t from = out.size();
  out += offer.ProviderSKU;
  out += ' ';
  out += label;
  out += ' ';
  out += offer.Region.ID;
  out += ' ';
  out += offer.Cloud.str();
  std::transform(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
                 out.begin() + static_cast<std::ptrdiff_t>(from), [](char c) {
                   return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                 });
}

std::string SearchText(const models::Offer& offer, std::string_view label) {
  std::string s;
  // The reserved size is exact: the four parts plus the three separating spaces.
  s.reserve(offer.ProviderSKU.size() + label.size() + offer.Region.ID.size() +
            offer.Cloud.str().size() + 3);
  AppendSearchText(s, offer, label);
  return s;
}

bool OfferPasses(const models::Offer& offer, std::string_view label, std::string_view searchText,
                 const MarketFilters& f) {
  // An empty geo or "All" in any case passes every offer; any other geo needs an exact label
  // match, so an offer without a cluster label fails it.
  if (!f.geo.empty() && !common::EqualsIgnoreCase(f.geo, "All") && f.geo != label) {
    return false;
  }
  auto kindMatches = [](std::string_view want, std::string_view have) {
    return IsAllOrEmpty(want) || common::EqualsIgnoreCase(want, have);
  };
  // The wanted texts are lower case already; comparing without case is
  // comparing with the lower case of the offer's text.
  if (!kindMatches(f.cloud, offer.Cloud) || !kindMatches(f.perf, offer.Perf) ||
      !kindMatches(f.arch, offer.Arch)) {
    return false;
  }
  if (!f.vcpu.Contains(offer.VCPU) || !f.ramGb.Contains(offer.RAMGb)) {
    return false;
  }
  // The query is a lower-case substring of the lower-case search text; an empty query passes
  // everything.
  return f.query.empty() || searchText.find(f.query) != std::string_view::npos;
}

namespace {

// The tie-break orders by cluster label, then by SKU within one cloud, otherwise by cloud text, so
// equal sort keys still get a fixed order.
bool TieBefore(const models::Offer& a, std::string_view labelA, const models::Offer& b,
               std::string_view labelB) {
  if (labelA != labelB) {
    return labelA < labelB;
  }
  if (a.Cloud == b.Cloud) {
    return a.ProviderSKU < b.ProviderSKU;
  }
  return a.Cloud.str() < b.Cloud.str();
}

}  // namespace

bool OfferBefore(const models::Offer& a, std::string_view labelA, const models::Offer& b,
                 std::string_view labelB, int sortBy) {
  auto tie = [&] { return TieBefore(a, labelA, b, labelB); };
  switch (sortBy) {
    case kSortChip:
      if (a.VCPU != b.VCPU) {
        return a.VCPU < b.VCPU;
      }
      if (a.RAMGb != b.RAMGb) {
        return a.RAMGb < b.RAMGb;
      }
      return tie();
    case kSortRAM:
      if (a.RAMGb != b.RAMGb) {
        return a.RAMGb < b.RAMGb;
      }
      if (a.VCPU != b.VCPU) {
        return a.VCPU < b.VCPU;
      }
      return tie();
    // An unpriced offer (price 0) sorts after every priced one: comparing 0 with 0.5 puts 0.5
    // first. Descending order swaps the arguments, so there the unpriced offers come first.
    case kSortPrice:
      if (a.PricePerHour == b.PricePerHour) {
        return tie();
      }
      if (a.PricePerHour == 0) {
        return false;
      }
      if (b.PricePerHour == 0) {
        return true;
      }
      return a.PricePerHour < b.PricePerHour;
    case kSortPerf:
      if (a.Perf != b.Perf) {
        return a.Perf.str() < b.Perf.str();
      }
      return tie();
    case kSortCloud:
      if (a.Cloud != b.Cloud) {
        return a.Cloud.str() < b.Cloud.str();
      }
      return tie();
    case kSortSKU:
      if (a.ProviderSKU != b.ProviderSKU) {
        return a.ProviderSKU < b.ProviderSKU;
      }
      return tie();
    default:
      return tie();
  }
}

void sortOffers(std::vector<models::Offer>& offers, int sortBy, bool desc,
                const RegionClusterMap& clusters) {
  // Stable sort keeps the incoming order of offers the comparator finds equal. Both labels are
  // looked up again at each comparison. Descending swaps whole arguments, so tie-breaks reverse
  // too.
  std::stable_sort(
      offers.begin(), offers.end(), [&](const models::Offer& a, const models::Offer& b) {
        auto la = ClusterLabel(clusters, a);
        auto lb = ClusterLabel(clusters, b);
        return desc ? OfferBefore(b, lb, a, la, sortBy) : OfferBefore(a, la, b, lb, sortBy);
      });
}

tui::Color PriceColor(double pricePerHour, const Theme& theme) {
  // The negated test also catches negative prices and NaN, which show muted like a missing price.
  if (!(pricePerHour > 0)) {
    return theme.Muted;
  }
  // The bounds are strict: 5.0 is a warning and 1.0 is plain price text, while 1.01 is a warning.
  if (pricePerHour > 5) {
    return theme.Error;
  }
  if (pricePerHour > 1) {
    return theme.Warning;
  }
  return theme.PriceText;
}

std::string PriceText(double pricePerHour) {
  // Three decimals: 0.125 shows as "$0.125"; zero or less shows as "--".
  return pricePerHour > 0 ? fmt::format("${:.3f}", pricePerHour) : std::string("--");
}

std::string FormatDataAsOf(models::TimePoint t, bool utc) {
  platform::LocalDateTime f = utc ? UTCFields(t) : platform::ToLocalTime(t);
  // Hour 0 shows as 12 AM, 12 as 12 PM, and 13 as 1 PM.
  int hour12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
  return fmt::format("{} {}, {:04} {}:{:02} {}", MonthName(f.month), f.day, f.year, hour12,
                     f.minute, f.hour < 12 ? "AM" : "PM");
}

// Cache times are always UTC and in 24-hour form, unlike FormatDataAsOf.
std::string FormatCacheTime(models::TimePoint t) {
  platform::LocalDateTime f = UTCFields(t);
  return fmt::format("{} {} {:02}:{:02}", MonthName(f.month), f.day, f.hour, f.minute);
}

std::string CurrencyBarText(std::optional<models::TimePoint> dataAsOf, bool utc,
                            size_t pendingCount, const Theme& theme) {
  std::string text;
  if (dataAsOf) {
    text = fmt::format(" [{}]Data current as of {}[-]", colorToTag(theme.Muted),
                       FormatDataAsOf(*dataAsOf, utc));
  } else {
    text = fmt::format(" [{}]Loading offers...[-]", colorToTag(theme.Muted));
  }
  // The pending notice shows the offer count and the "r" key that loads the pending lists.
  if (pendingCount > 0) {
    text += fmt::format("  [{}]New data available ({} offers)[-]  [{}:{}] r [-:-] [{}]REFRESH[-]",
                        colorToTag(theme.Warning), pendingCount, colorToTag(theme.SelectedFg),
                        colorToTag(theme.SelectedBg), colorToTag(theme.Info));
  }
  return text;
}

std::string MarketTitle(int sortBy, bool desc, const Theme& theme) {
  // A sort key out of range shows as "?" instead of indexing past kSortNames.
  std::string_view name =
      sortBy >= 0 && sortBy < kSortKeyCount ? kSortNames[static_cast<size_t>(sortBy)] : "?";
  return fmt::format(
      " [::b]MARKET[::-]  [{}](Tab focus | / search | l table | s sort | S reverse | Esc back | "
      "sort={}{})[-] ",
      colorToTag(theme.Hint), name, desc ? "↓" : "↑");
}

// Offers are the same by cloud, region ID and SKU only; price and sizes may differ, so a refreshed
// offer still counts as the selected one.
bool SameOffer(const models::Offer& a, const models::Offer& b) {
  return a.Cloud == b.Cloud && a.Region.ID == b.Region.ID && a.ProviderSKU == b.ProviderSKU;
}

namespace {

// A tool's error may run over many lines of its output: the log names the first.
constexpr size_t kFailureReasonMaxBytes = 160;

std::string FailureReason(std::string_view message) {
  // Only the first line counts, trimmed; a message with no line feed is taken whole.
  std::string_view line = common::TrimSpace(message.substr(0, message.find('\n')));
  if (line.size() > kFailureReasonMaxBytes) {
    size_t cut = kFailureReasonMaxBytes;
    // Stepping back past continuation bytes (10xxxxxx) makes the cut land on a character's first
    // byte, so no UTF-8 character is split before the "...".
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
      --cut;  // not inside a UTF-8 sequence
    }
    return std::string(line.substr(0, cut)) + "...";
  }
  return line.empty() ? std::string("unknown error") : std::string(line);
}

}  // namespace

// Sorting by cloud, reason and region puts failures with the same cloud and reason next to each
// other, and the loop below writes each run as one line, e.g. two regions of one cloud failing
// alike become "  <cloud>: a, b (reason)". No failures give an empty string.
std::string FailedRegionsEntry(std::vector<RegionFailure> failures, size_t regions) {
  if (failures.empty()) {
    return {};
  }
  // Reasons are shortened before sorting, so two messages that share their first line are grouped
  // together.
  for (auto& f : failures) {
    f.reason = FailureReason(f.reason);
  }
  std::ranges::sort(failures, [](const RegionFailure& a, const RegionFailure& b) {
    return std::tie(a.cloud.str(), a.reason, a.regionID) <
           std::tie(b.cloud.str(), b.reason, b.regionID);
  });
  std::string out = fmt::format("Market: {} of {} regions failed", failures.size(), regions);
  for (size_t i = 0; i < failures.size();) {
    const RegionFailure& group = failures[i];
    std::string ids;
    for (; i < failures.size() && failures[i].cloud == group.cloud &&
           failures[i].reason == group.reason;
         ++i) {
      ids += (ids.empty() ? "" : ", ") + failures[i].regionID;
    }
    out += fmt::format("\n  {}: {} ({})", group.cloud.str(), ids, group.reason);
  }
  return out;
}

// Zero failed regions give an empty note, so the caller can append it unconditionally.
std::string FailedRegionsNote(size_t count, const Theme& theme) {
  if (count == 0) {
    return {};
  }
  return fmt::format("  [{}]{} {} failed[-]", colorToTag(theme.Warning), count,
                     count == 1 ? "region" : "regions");
}

// A region listed by more than one provider list is kept only in the first, keyed by cloud text
// and ID. The lists are then interleaved: round r takes the r-th region of each list, so lists a1
// a2 a3 and b1 give a1 b1 a2 a3, and neighbouring entries belong to different providers while more
// than one has regions left.
std::vector<RegionWork> BuildWorkList(const std::vector<std::vector<models::Region>>& perProvider) {
  std::unordered_map<std::string, bool> seen;
  std::vector<std::vector<RegionWork>> lists;
  for (const auto& regions : perProvider) {
    std::vector<RegionWork> list;
    for (const auto& r : regions) {
      std::string key = r.Cloud.str() + "::" + r.ID;
      if (seen.try_emplace(std::move(key), true).second) {
        list.push_back({r.Cloud, r.ID});
      }
    }
    lists.push_back(std::move(list));
  }
  std::vector<RegionWork> out;
  // The loop ends at the first round in which no list has an entry; empty input gives an empty
  // list.
  for (size_t round = 0;; ++round) {
    bool any = false;
    for (const auto& list : lists) {
      if (round < list.size()) {
        out.push_back(list[round]);
        any = true;
      }
    }
    if (!any) {
      break;
    }
  }
  return out;
}

}  // namespace skerrymoor::ui
