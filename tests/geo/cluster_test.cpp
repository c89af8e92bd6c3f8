/*
 * Checks the fixed anchor list, the table that maps a cloud and region id to an anchor, the
 * haversine distance, the nearest-anchor search and ClusterByAnchors, which groups regions under
 * anchors. The tests expect a region found in the table by exact cloud and region id to take that
 * row's anchor whatever its coordinates. A region missing from the table but with a usable
 * position goes to the nearest anchor, with no distance limit, and anything else goes to a
 * trailing Unknown cluster. Clusters are expected in anchor order, and their members in input
 * order as full copies of the input records.
 */
#include "geo/cluster.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace skerrymoor::geo {
namespace {

// Builds a region whose ID and Name are the same text; latitude and longitude default to 0, and
// the clustering tests treat both being zero as having no position.
models::Region R(const char* cloud, const char* id, double lat = 0, double lon = 0) {
  models::Region r;
  r.ID = id;
  r.Cloud = cloud;
  r.Name = id;
  r.Latitude = lat;
  r.Longitude = lon;
  return r;
}

// Cluster labels in output order, so that one assertion checks both which clusters exist and the
// order they come in.
std::vector<std::string> Labels(const std::vector<Cluster>& clusters) {
  std::vector<std::string> out;
  for (const auto& c : clusters) {
    out.push_back(c.Label);
  }
  return out;
}

// Pins the names by index because cluster output follows this order, and spot-checks a few
// coordinates with exact equality, so the stored values must be exactly these literals.
TEST(AnchorsTest, FifteenInFixedOrder) {
  const std::vector<std::string> want = {"Virginia",  "Texas",  "California",   "Toronto",
                                         "Sao Paulo", "Dublin", "Amsterdam",    "Stockholm",
                                         "Zurich",    "Dubai",  "Johannesburg", "Mumbai",
                                         "Singapore", "Tokyo",  "Sydney"};
  ASSERT_EQ(Anchors().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(Anchors()[i].Name, want[i]);
  }
  EXPECT_EQ(Anchors()[0].Lat, 37.43);
  EXPECT_EQ(Anchors()[0].Lon, -79.0);
  EXPECT_EQ(Anchors()[13].Lon, 139.77);
  EXPECT_EQ(Anchors()[14].Lat, -33.87);
}

// Walks every row once: each anchor must be one of the fifteen names, each cloud:region key must
// be unique, and the lookup must return the address of that very row. The per-cloud counts
// (61+42+34+32+6) and the per-anchor counts both sum to the 175 rows.
TEST(RegionMappingTest, TableHas175RowsByCloudAndAnchor) {
  std::map<std::string, int> perCloud, perAnchor;
  std::set<std::string> anchorNames, keys;
  for (const auto& a : Anchors()) {
    anchorNames.emplace(a.Name);
  }
  for (const auto& row : RegionMappings()) {
    ++perCloud[row.Cloud];
    ++perAnchor[row.Anchor];
    EXPECT_TRUE(anchorNames.contains(row.Anchor)) << row.Anchor;
    EXPECT_TRUE(keys.insert(row.Cloud + ":" + row.Region).second) << row.Region;
    EXPECT_EQ(FindRegionMapping(row.Cloud, row.Region), &row);
  }
  EXPECT_EQ(RegionMappings().size(), 175u);
  EXPECT_EQ(perCloud, (std::map<std::string, int>{
                          {"azure", 61}, {"gcp", 42}, {"aws", 34}, {"vultr", 32}, {"hetzner", 6}}));
  EXPECT_EQ(perAnchor, (std::map<std::string, int>{{"Virginia", 13},
                                                   {"Texas", 14},
                                                   {"California", 13},
                                                   {"Toronto", 8},
                                                   {"Sao Paulo", 8},
                                                   {"Dublin", 8},
                                                   {"Amsterdam", 24},
                                                   {"Stockholm", 8},
                                                   {"Zurich", 10},
                                                   {"Dubai", 11},
                                                   {"Johannesburg", 5},
                                                   {"Mumbai", 12},
                                                   {"Singapore", 11},
                                                   {"Tokyo", 18},
                                                   {"Sydney", 12}}));
}

// Lookup compares both strings exactly, so a region in different case, a cloud in different case,
// a region id from another cloud and two empty strings all find nothing.
TEST(RegionMappingTest, LookupIsExact) {
  struct Case {
    const char* cloud;
    const char* region;
    const char* anchor;  // nullptr: not in the table
  } cases[] = {
      {"vultr", "ord", "Texas"},
      {"vultr", "hnl", "Texas"},
      {"azure", "uksouth", "Dublin"},
      {"azure", "eastusstg", "Virginia"},
      {"aws", "ap-southeast-7", "Singapore"},
      {"azure", "newzealandnorth", "Sydney"},
      {"gcp", "northamerica-south1", "Toronto"},
      {"hetzner", "hel1", "Stockholm"},
      {"azure", "UKSouth", nullptr},
      {"Azure", "uksouth", nullptr},
      {"aws", "eastus", nullptr},
      {"", "", nullptr},
  };
  for (const auto& c : cases) {
    const RegionMapping* row = FindRegionMapping(c.cloud, c.region);
    if (c.anchor == nullptr) {
      EXPECT_EQ(row, nullptr) << c.cloud << ":" << c.region;
    } else {
      ASSERT_NE(row, nullptr) << c.cloud << ":" << c.region;
      EXPECT_EQ(row->Anchor, c.anchor);
    }
  }
  // Informational coordinates come from the seed where it knows the region.
  EXPECT_EQ(FindRegionMapping("azure", "centralindia")->Lat, 18.5204);
  // A row the seed does not know still exists but keeps latitude 0; the dereference relies on
  // vultr ewr being in the table.
  EXPECT_EQ(FindRegionMapping("vultr", "ewr")->Lat, 0);
}

// Takes two latitude/longitude pairs in degrees and returns kilometres on a sphere of radius 6371;
// a quarter of the equator is 6371 * pi / 2, about 10007.5 km.
TEST(HaversineTest, Distances) {
  EXPECT_EQ(haversineKm(10, 20, 10, 20), 0);
  // A quarter of the equator.
  EXPECT_NEAR(haversineKm(0, 0, 0, 90), 6371 * 3.141592653589793 / 2, 1e-6);
  // Antipodes: h may round above 1; the clamp keeps it a number.
  EXPECT_NEAR(haversineKm(0, 0, 0, 180), 6371 * 3.141592653589793, 1e-6);
  // Pole to pole is also half the circumference, 6371 * pi, about 20015 km.
  EXPECT_NEAR(haversineKm(90, 0, -90, 0), 6371 * 3.141592653589793, 1e-6);
  // The exact antipode of the Virginia anchor, where rounding could push the intermediate value
  // above 1 and make the result NaN without the clamp.
  EXPECT_FALSE(std::isnan(haversineKm(37.43, -79.0, -37.43, 101.0)));
  // Symmetric, and London-Paris is about 344 km.
  EXPECT_NEAR(haversineKm(51.5072, -0.1276, 48.8566, 2.3522), 343.5, 1.0);
  // Swapping the two points must give the very same double, not only a close one.
  EXPECT_DOUBLE_EQ(haversineKm(51.5, -0.1, 48.8, 2.3), haversineKm(48.8, 2.3, 51.5, -0.1));
}

// The point 48.2,16.4 is 594 km from Zurich and 938 km from Amsterdam, so it goes to Zurich;
// 64.1,-21.9 is 1489 km from Dublin and 0,1 is 4109 km from Johannesburg, yet both still get an
// anchor, so there is no cut-off.
TEST(FindNearestAnchorTest, NoDistanceLimit) {
  EXPECT_EQ(findNearestAnchor(48.2, 16.4), "Zurich");
  EXPECT_NEAR(haversineKm(48.2, 16.4, 47.38, 8.54), 594, 1);
  EXPECT_NEAR(haversineKm(48.2, 16.4, 52.37, 4.9), 938, 1);
  EXPECT_EQ(findNearestAnchor(64.1, -21.9), "Dublin");
  EXPECT_NEAR(haversineKm(64.1, -21.9, 53.35, -6.26), 1489, 1);
  EXPECT_EQ(findNearestAnchor(0, 1), "Johannesburg");
  EXPECT_NEAR(haversineKm(0, 1, -26.2, 28.05), 4109, 1);
  // Exactly on an anchor.
  for (const auto& a : Anchors()) {
    // An anchor's own position, at distance zero, must return that anchor; this would fail if two
    // anchors shared coordinates.
    EXPECT_EQ(findNearestAnchor(a.Lat, a.Lon), a.Name);
  }
  // The north pole is nearest to the northernmost anchor.
  EXPECT_EQ(findNearestAnchor(90, 0), "Stockholm");
}

// No input gives an empty vector, not an empty Unknown cluster.
TEST(ClusterByAnchorsTest, EmptyInputGivesNoClusters) { EXPECT_TRUE(ClusterByAnchors({}).empty()); }

// Both regions sit at Sydney coordinates, yet their table rows send them to Dublin and Amsterdam.
TEST(ClusterByAnchorsTest, TableWinsOverCoordinates) {
  // Coordinates in Sydney do not move table regions.
  std::vector<models::Region> in = {R("azure", "uksouth", -33.9, 151.2),
                                    R("gcp", "europe-west3", -33.9, 151.2)};
  auto out = ClusterByAnchors(in);
  ASSERT_EQ(Labels(out), (std::vector<std::string>{"Dublin", "Amsterdam"}));
  EXPECT_EQ(out[0].Members, std::vector<models::Region>{in[0]});
  // A cluster's position is its anchor's, not that of a member.
  EXPECT_EQ(out[0].Lat, 53.35);
  EXPECT_EQ(out[0].Lon, -6.26);
  EXPECT_EQ(out[1].Members, std::vector<models::Region>{in[1]});
}

TEST(ClusterByAnchorsTest, UnknownRegionsByCoordinatesElseUnknown) {
  std::vector<models::Region> in = {
      R("aws", "xx-vienna-1", 48.2, 16.4),  // Zurich by distance
      R("vultr", "kef", 64.1, -21.9),       // Dublin by distance
      R("vultr", "gulf", 0, 1),             // Johannesburg: no distance limit
      R("vultr", "nowhere", 0, 0),          // no table row, no position
      R("azure", "UKSouth", -33.9, 151.2),  // case differs: placed by coordinates
      R("aws", "only-lon", 0, 103.8),       // one non-zero coordinate is a position
      R("vultr", "nan", std::nan(""), 5),   // not a usable position
  };
  auto out = ClusterByAnchors(in);
  // Labels come out in anchor order (Dublin index 5, Zurich 8, Johannesburg 10, Singapore 12,
  // Sydney 14) rather than input order, with Unknown last.
  ASSERT_EQ(Labels(out), (std::vector<std::string>{"Dublin", "Zurich", "Johannesburg", "Singapore",
                                                   "Sydney", "Unknown"}));
  EXPECT_EQ(out[0].Members[0].ID, "kef");
  EXPECT_EQ(out[1].Members[0].ID, "xx-vienna-1");
  EXPECT_EQ(out[2].Members[0].ID, "gulf");
  // The position 0,103.8 lands on Singapore: a zero latitude on its own does not make a position
  // unusable.
  EXPECT_EQ(out[3].Members[0].ID, "only-lon");
  // UKSouth misses the table only by case, so its Sydney coordinates decide.
  EXPECT_EQ(out[4].Members[0].ID, "UKSouth");
  const Cluster& unknown = out.back();
  // The Unknown cluster carries 0,0 as its position.
  EXPECT_EQ(unknown.Lat, 0);
  EXPECT_EQ(unknown.Lon, 0);
  ASSERT_EQ(unknown.Members.size(), 2u);
  EXPECT_EQ(unknown.Members[0].ID, "nowhere");
  // A NaN latitude counts as no position even though its longitude of 5 is non-zero, and Unknown
  // keeps input order, with nowhere before nan.
  EXPECT_EQ(unknown.Members[1].ID, "nan");
}

TEST(ClusterByAnchorsTest, OutputFollowsAnchorOrderMembersFollowInput) {
  // The first region has an empty cloud and no coordinates, so it is Unknown; hetzner ash maps to
  // Virginia like aws us-east-1.
  std::vector<models::Region> in = {
      R("", "nowhere"),    R("vultr", "syd"), R("aws", "us-east-1"),
      R("hetzner", "ash"), R("vultr", "syd"), R("gcp", "australia-southeast1"),
  };
  auto out = ClusterByAnchors(in);
  // Virginia (anchor 0) comes before Sydney (anchor 14) although a Sydney region appears earlier
  // in the input.
  ASSERT_EQ(Labels(out), (std::vector<std::string>{"Virginia", "Sydney", "Unknown"}));
  ASSERT_EQ(out[0].Members.size(), 2u);
  EXPECT_EQ(out[0].Members[0].ID, "us-east-1");
  EXPECT_EQ(out[0].Members[1].ID, "ash");
  // A region given twice is listed twice.
  ASSERT_EQ(out[1].Members.size(), 3u);
  EXPECT_EQ(out[1].Members[0].ID, "syd");
  EXPECT_EQ(out[1].Members[1].ID, "syd");
  EXPECT_EQ(out[1].Members[2].ID, "australia-southeast1");
  // Members are full copies of the input records.
  EXPECT_EQ(out[1].Members[0], in[1]);
}

// Every row turned into a region with zero coordinates must reach its row's anchor, and none may
// be dropped or duplicated: the member total equals the 175 rows.
TEST(ClusterByAnchorsTest, EveryTableRowLandsOnItsAnchor) {
  std::vector<models::Region> in;
  for (const auto& row : RegionMappings()) {
    in.push_back(R(row.Cloud.c_str(), row.Region.c_str()));
  }
  std::size_t total = 0;
  for (const auto& c : ClusterByAnchors(in)) {
    for (const auto& m : c.Members) {
      // Each member must still be found in the table under its cloud and id, and its row's anchor
      // must be the cluster's label.
      EXPECT_EQ(FindRegionMapping(m.Cloud.str(), m.ID)->Anchor, c.Label);
    }
    total += c.Members.size();
  }
  EXPECT_EQ(total, 175u);
}

}  // namespace
}  // namespace skerrymoor::geo
