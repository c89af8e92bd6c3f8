/*
 * Fills a region's city and coordinates by asking the given placer or, when none is set, the
 * geography package's guess, which may be cached in the store.
 */
#include "cloud/region_place.h"

#include <utility>

namespace skerrymoor::cloud {

RegionPlace GuessPlace(db::DB* store, std::string_view cloud, std::string_view id,
                       std::string_view name) {
  return geo::GetOrGuess(store, cloud, id, name);
}

void PlaceRegion(const RegionPlacer& placer, db::DB* store, models::Region& region) {
  const std::string cloud = region.Cloud.str();
  // An empty std::function counts as no placer, so callers that pass no test seam still get
  // GuessPlace's answer.
  RegionPlace place = placer ? placer(store, cloud, region.ID, region.Name)
                             : GuessPlace(store, cloud, region.ID, region.Name);
  region.GeoCity = std::move(place.City);
  region.Latitude = place.Lat;
  region.Longitude = place.Lon;
}

}  // namespace skerrymoor::cloud
