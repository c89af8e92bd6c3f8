// Static facts about provider regions: which Azure locations are geographies
// rather than data centres, and the human-readable label of each known region.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace skerrymoor::geo {

// One row of the region label table.
struct RegionLabelEntry {
  std::string_view Cloud;   // lower-case cloud identifier ("azure", "gcp", ...)
  std::string_view Region;  // the provider's region identifier
  std::string_view Label;   // "City, Country" or a bare place name
};

// True only for cloud "azure" and a location that names a geography (the
// fixed set of 31 names, compared in lower case) or a staging/early-access
// location (lower-cased name ending in "stage", "euap" or "stg").
// Any thread.
bool IsMetaLocation(std::string_view cloud, std::string_view region);

// The label of a region ("London, UK"), or nullopt when the table does not list
// it. Cloud and region are compared exactly. Any thread.
std::optional<std::string_view> RegionLabel(std::string_view cloud, std::string_view region);

// Every row of the label table, in table order (156 rows). Any thread.
std::span<const RegionLabelEntry> RegionLabels();

}  // namespace skerrymoor::geo
