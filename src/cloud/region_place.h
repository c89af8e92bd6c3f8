// Where a region lies, as the market and the box list show it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "geo/guess.h"
#include "models/models.h"

namespace skerrymoor::db {
class DB;
}

namespace skerrymoor::cloud {

// A region's city and coordinates (Lat/Lon in decimal degrees).
using RegionPlace = geo::Guess;

// (store, cloud, region id, display name) -> place. Never fails. Adapters
// take one as a test seam; GuessPlace when none is given.
using RegionPlacer = std::function<RegionPlace(db::DB* store, std::string_view cloud,
                                               std::string_view id, std::string_view name)>;

// The geography package's answer, cached in `store` (which may be null). Any thread.
RegionPlace GuessPlace(db::DB* store, std::string_view cloud, std::string_view id,
                       std::string_view name);

// Sets the region's city and coordinates from `placer` (GuessPlace when empty),
// asked with the region's cloud, id and name.
void PlaceRegion(const RegionPlacer& placer, db::DB* store, models::Region& region);

}  // namespace skerrymoor::cloud
