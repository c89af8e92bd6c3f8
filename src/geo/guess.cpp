#include "geo/guess.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/strings.h"
#include "db/db.h"
#include "geo/heuristic.h"
#include "geo/json_fields.h"
#include "geo/overrides.h"

namespace skerrymoor::geo {
namespace {

using nlohmann::json;

// A cached entry counts only when it carries something; an all-empty guess is
// what a damaged or placeholder entry decodes to.
bool usable(const Guess& g) { return g.Lat != 0 || g.Lon != 0 || !g.City.empty(); }

void store(db::DB* db, const std::string& key, const Guess& guess) {
  if (db == nullptr) {
    return;
  }
  if (auto text = EncodeGuess(guess)) {
    (void)db->SetCache(key, *text);  // a failed write only costs a recompute later
  }
}

}  // namespace

common::Result<std::string> EncodeGuess(const Guess& guess) {
  if (!std::isfinite(guess.Lat) || !std::isfinite(guess.Lon)) {
    return common::Fail("unsupported value: coordinates must be finite");
  }
  // Invalid UTF-8 in a city is replaced rather than failing the whole entry.
  const std::string city = json(guess.City).dump(-1, ' ', false, json::error_handler_t::replace);
  // fmt writes the shortest text that reads back to the same double.
  return fmt::format(R"({{"city":{},"lat":{},"lon":{}}})", city, guess.Lat, guess.Lon);
}

common::Result<Guess> DecodeGuess(std::string_view text) {
  auto doc = internal::parseObject(text, "guess");
  if (!doc) {
    return std::unexpected(doc.error());
  }
  Guess g;
  if (!*doc) {
    return g;
  }
  for (auto st :
       {internal::readString(**doc, "city", g.City), internal::readNumber(**doc, "lat", g.Lat),
        internal::readNumber(**doc, "lon", g.Lon)}) {
    if (!st) {
      return std::unexpected(st.error());
    }
  }
  return g;
}

std::string cacheKey(std::string_view cloud, std::string_view region) {
  return fmt::format("geo:guess:v4:{}:{}", cloud, common::ToLower(region));
}

Guess GetOrGuess(db::DB* db, std::string_view cloud, std::string_view region,
                 std::string_view name) {
  const std::string key = cacheKey(cloud, region);
  if (db != nullptr) {
    if (auto text = db->GetCacheWithTTL(key, kGuessTTL); text && !text->empty()) {
      if (auto cached = DecodeGuess(*text); cached && usable(*cached)) {
        return *cached;
      }
    }
  }
  if (auto seeded = overrideGuess(cloud, region)) {
    store(db, key, *seeded);
    return *seeded;
  }
  Guess guess = guessHeuristic(cloud, region, name);
  store(db, key, guess);
  return guess;
}

}  // namespace skerrymoor::geo
