// Stored offer lists read in two steps, for a caller that gathers many lists
// into one array without a copy of each: count every list, size the array
// once, then decode each list into its own part of it (lists in parallel).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "common/error.h"
#include "models/models.h"

namespace skerrymoor::models {

// How many offers a stored offer list (the JSON form of EncodeOffers) holds;
// fails only where the text is no JSON array or null. The offers themselves
// are not read: DecodeOffersInto still fails where DecodeOffers would.
common::Result<size_t> CountOffers(std::string_view json);

// Decodes the list into `out`, which must be exactly as long as the list and
// hold default offers (fields the list leaves out stay as they are). On a
// failure part of `out` may have been written.
common::Status DecodeOffersInto(std::string_view json, std::span<Offer> out);

}  // namespace skerrymoor::models
