// Where a Google Cloud region lies, through the geography package.
#include "cloud/gcp.h"
#include "geo/guess.h"

namespace skerrymoor::cloud {

GCPPlace gcpGuessPlace(db::DB* db, const std::string& id, const std::string& name) {
  geo::Guess guess = geo::GetOrGuess(db, "gcp", id, name);
  return {std::move(guess.City), guess.Lat, guess.Lon};
}

}  // namespace skerrymoor::cloud
