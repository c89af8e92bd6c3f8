// The records every layer exchanges: Region, Offer and Box, and the string kinds.
#pragma once

#include <chrono>
#include <compare>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace skerrymoor::models {

// A distinct type over a text string: a Cloud cannot be passed where a BoxState
// is expected, yet both compare with plain text ("azure", "running").
template <typename Tag>
class StringKind {
 public:
  StringKind() = default;
  StringKind(std::string value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  StringKind(const char* value) : value_(value) {}             // NOLINT
  StringKind(std::string_view value) : value_(value) {}        // NOLINT

  const std::string& str() const { return value_; }
  bool empty() const { return value_.empty(); }
  operator std::string_view() const { return value_; }  // NOLINT

  friend bool operator==(const StringKind&, const StringKind&) = default;
  friend auto operator<=>(const StringKind&, const StringKind&) = default;
  friend bool operator==(const StringKind& a, std::string_view b) { return a.value_ == b; }
  friend bool operator==(const StringKind& a, const char* b) { return a.value_ == b; }

 private:
  std::string value_;
};

using Cloud = StringKind<struct CloudTag>;  // "azure", "gcp", "aws", "hetzner", "vultr"
using BoxState =
    StringKind<struct BoxStateTag>;  // "running", "stopped", "creating", "deleting", "unknown"
using PowerState = StringKind<struct PowerStateTag>;  // "on", "off"
using PerfClass = StringKind<struct PerfClassTag>;    // "shared", "dedicated"
using ChipArch = StringKind<struct ChipArchTag>;      // "x86", "arm"
using DiskType = StringKind<struct DiskTypeTag>;      // "ssd" or empty

using TimePoint = std::chrono::system_clock::time_point;  // TimePoint{} is the zero time

// Hours in a month for monthly figures (hourly price times 730).
inline constexpr double kHoursPerMonth = 730.0;

// Member types are spelt with their namespace because the members share the
// types' names.
struct Region {
  std::string ID;
  models::Cloud Cloud;
  std::string Name;
  std::string GeoCity;
  double Latitude = 0;
  double Longitude = 0;

  friend bool operator==(const Region&, const Region&) = default;
};

struct Offer {
  models::Cloud Cloud;
  models::Region Region;
  std::string ProviderSKU;
  long long VCPU = 0;
  long long GPU = 0;
  models::ChipArch Arch;
  models::PerfClass Perf;
  double RAMGb = 0;
  models::DiskType DiskType;
  double DiskGb = 0;
  double PricePerHour = 0;
  double SpotPricePerHour = 0;

  friend bool operator==(const Offer&, const Offer&) = default;
};

struct Box {
  std::string ID;
  std::string Name;
  std::string ResourceGroup;
  models::Cloud Cloud;
  models::Region Region;
  models::BoxState State;
  TimePoint CreatedAt{};
  TimePoint LastUpdatedAt{};
  models::PowerState PowerState;
  std::string PublicIP;
  std::string SSHUser;
  long long VCPU = 0;
  double RAMGb = 0;
  std::string VMSize;
  double CostPerMinute = 0;
  double CostPerMonth = 0;
  double ActualCostToDate = 0;
  // Azure: the subscription the box was listed from, which its actions name.
  std::string SubscriptionID;

  friend bool operator==(const Box&, const Box&) = default;
};

inline constexpr std::string_view kProvisioningPrefix = "provisioning-";

// The placeholder id of a box this program is still creating: "provisioning-" + name.
std::string ProvisioningID(std::string_view name);

// JSON form used by the store: every field written with its exact name, nested
// Region as an object; on reading, keys match without regard to case and
// unknown keys are ignored.
std::string EncodeRegions(const std::vector<Region>& regions);
std::string EncodeOffers(const std::vector<Offer>& offers);
common::Result<std::vector<Region>> DecodeRegions(std::string_view json);
common::Result<std::vector<Offer>> DecodeOffers(std::string_view json);

}  // namespace skerrymoor::models
