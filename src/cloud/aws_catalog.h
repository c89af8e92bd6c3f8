// Fixed knowledge of the AWS adapter: the image menu, pricing locations, base
// prices and region multipliers, and the decoding of price documents. The
// operations that use them are AWSProvider's (aws.h). Pure; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace skerrymoor::cloud {

// One row of the image menu: the newest available AMI of `owner` matching
// `namePattern` is shown as `displayName`.
struct awsImageRow {
  std::string_view displayName;
  std::string_view owner;
  std::string_view namePattern;
  std::string_view architecture;  // "x86_64" or "arm64"
};

// The 16 rows in menu order. An Arm row is its x86 sister's name plus " (ARM)".
const std::vector<awsImageRow>& AWSImageMenu();

// The menu when no AMI was found at all.
const std::vector<std::string>& AWSFallbackImages();

// The pricing service's location name of a region code; nullopt when unknown.
std::optional<std::string_view> AWSPricingLocation(std::string_view region);

// us-east-1 hourly prices of the 51 common instance types.
const std::map<std::string, double>& AWSBasePrices();

// How much dearer a region is than us-east-1, by its code's first three letters.
double AWSRegionMultiplier(std::string_view region);

// Graviton instance types (by prefix).
bool isARMInstanceType(std::string_view instanceType);

// The region of an availability zone: the zone without its last letter.
std::string awsZoneRegion(std::string_view zone);

// Reads `aws pricing get-products` output into instance type -> hourly USD.
// An undecodable envelope is an error; undecodable or incomplete documents in
// it are skipped.
common::Result<std::map<std::string, double>> parseAWSPriceList(std::string_view output);

}  // namespace skerrymoor::cloud
