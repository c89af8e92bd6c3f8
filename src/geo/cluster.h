// Grouping of provider regions around fifteen anchor cities, for the market's
// place filter and column.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"

namespace skerrymoor::geo {

// The label of the cluster of regions that have neither a table row nor a position.
inline constexpr std::string_view kUnknownCluster = "Unknown";

struct Anchor {
  std::string_view Name;
  double Lat = 0;
  double Lon = 0;
};

// One row of the region-to-anchor table. Lat/Lon are the region's own
// coordinates where the seed or exact-guess tables know them, else 0, 0;
// clustering reads only Anchor.
struct RegionMapping {
  std::string Cloud;   // lower-case cloud identifier
  std::string Region;  // provider region identifier
  std::string Anchor;  // one of the anchor names
  double Lat = 0;
  double Lon = 0;
};

// One output group: the anchor's name and coordinates ("Unknown" at 0, 0) and
// its member regions in input order.
struct Cluster {
  std::string Label;
  double Lat = 0;
  double Lon = 0;
  std::vector<models::Region> Members;

  friend bool operator==(const Cluster&, const Cluster&) = default;
};

// The fifteen anchors in their fixed order (output order and tie-break). Any thread.
std::span<const Anchor> Anchors();

// The 175-row region-to-anchor table in table order. Any thread.
std::span<const RegionMapping> RegionMappings();

// The table row for cloud + ":" + region, compared exactly (no case folding),
// or null. Any thread.
const RegionMapping* FindRegionMapping(std::string_view cloud, std::string_view region);

// Great-circle distance in kilometres on a sphere of radius 6371 km.
double haversineKm(double lat1, double lon1, double lat2, double lon2);

// The nearest anchor's name; no distance limit, ties go to the earlier anchor.
std::string_view findNearestAnchor(double lat, double lon);

// Places every region: by its table row, else by its coordinates (nearest
// anchor), else in "Unknown". Clusters come in anchor order, only those with
// members, with "Unknown" last. Pure; any thread.
std::vector<Cluster> ClusterByAnchors(std::span<const models::Region> regions);

}  // namespace skerrymoor::geo
