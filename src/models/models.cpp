#include "models/models.h"

#include <simdjson.h>

#include <array>
#include <nlohmann/json.hpp>

#include "common/strings.h"
#include "models/offer_lists.h"
#include "models/offer_prices.h"

namespace skerrymoor::models {

std::string ProvisioningID(std::string_view name) {
  std::string id(kProvisioningPrefix);
  id += name;
  return id;
}

namespace {

using ondemand = simdjson::ondemand::value;
using nlohmann::ordered_json;

ordered_json RegionJSON(const Region& r) {
  ordered_json j;
  j["ID"] = r.ID;
  j["Cloud"] = r.Cloud.str();
  j["Name"] = r.Name;
  j["GeoCity"] = r.GeoCity;
  j["Latitude"] = r.Latitude;
  j["Longitude"] = r.Longitude;
  return j;
}

ordered_json OfferJSON(const Offer& o) {
  ordered_json j;
  j["Cloud"] = o.Cloud.str();
  j["Region"] = RegionJSON(o.Region);
  j["ProviderSKU"] = o.ProviderSKU;
  j["VCPU"] = o.VCPU;
  j["GPU"] = o.GPU;
  j["Arch"] = o.Arch.str();
  j["Perf"] = o.Perf.str();
  j["RAMGb"] = o.RAMGb;
  j["DiskType"] = o.DiskType.str();
  j["DiskGb"] = o.DiskGb;
  j["PricePerHour"] = o.PricePerHour;
  j["SpotPricePerHour"] = o.SpotPricePerHour;
  return j;
}

std::string Dump(const ordered_json& j) {
  // Provider output may carry invalid UTF-8; replace it rather than throw.
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A JSON null leaves the field as it was, like a missing key; a string is
// handed to `assign` as a view into the parser's buffer.
template <typename Assign>
simdjson::error_code ReadText(ondemand value, Assign&& assign) {
  bool isNull = false;
  if (auto err = value.is_null().get(isNull); err) {
    return err;
  }
  if (isNull) {
    return simdjson::SUCCESS;
  }
  std::string_view s;
  if (auto err = value.get_string().get(s); err) {
    return err;
  }
  assign(s);
  return simdjson::SUCCESS;
}

simdjson::error_code ReadString(ondemand value, std::string& out) {
  return ReadText(value, [&out](std::string_view s) { out.assign(s); });
}

template <typename Tag>
simdjson::error_code ReadKind(ondemand value, StringKind<Tag>& out) {
  return ReadText(value, [&out](std::string_view s) { out = StringKind<Tag>(s); });
}

simdjson::error_code ReadDouble(ondemand value, double& out) {
  bool isNull = false;
  if (auto err = value.is_null().get(isNull); err) {
    return err;
  }
  if (isNull) {
    return simdjson::SUCCESS;
  }
  return value.get_double().get(out);
}

simdjson::error_code ReadInt(ondemand value, long long& out) {
  bool isNull = false;
  if (auto err = value.is_null().get(isNull); err) {
    return err;
  }
  if (isNull) {
    return simdjson::SUCCESS;
  }
  int64_t v = 0;
  if (auto err = value.get_int64().get(v); err) {
    return err;
  }
  out = v;
  return simdjson::SUCCESS;
}

// Calls `onField(key, value)` for every member of an object; a null object is empty.
template <typename OnField>
simdjson::error_code ForEachField(ondemand value, OnField&& onField) {
  bool isNull = false;
  if (auto err = value.is_null().get(isNull); err) {
    return err;
  }
  if (isNull) {
    return simdjson::SUCCESS;
  }
  simdjson::ondemand::object object;
  if (auto err = value.get_object().get(object); err) {
    return err;
  }
  for (auto field : object) {
    std::string_view key;
    if (auto err = field.unescaped_key().get(key); err) {
      return err;
    }
    // The key view lives in the parser's string buffer, valid while we read the value.
    ondemand member;
    if (auto err = field.value().get(member); err) {
      return err;
    }
    if (auto err = onField(key, member); err) {
      return err;
    }
  }
  return simdjson::SUCCESS;
}

// The position of `key` among a record's field names, or -1. Names match
// without regard to case; the exact spelling (as EncodeOffers writes it) is
// tried first, since a case-blind comparison per name is most of the cost of
// reading a large offer list.
template <size_t N>
int FieldIndex(std::string_view key, const std::array<std::string_view, N>& names) {
  for (size_t i = 0; i < N; ++i) {
    if (key == names[i]) {
      return static_cast<int>(i);
    }
  }
  for (size_t i = 0; i < N; ++i) {
    if (common::EqualsIgnoreCase(key, names[i])) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

constexpr std::array<std::string_view, 6> kRegionFields = {"ID",      "Cloud",    "Name",
                                                           "GeoCity", "Latitude", "Longitude"};

simdjson::error_code ReadRegion(ondemand value, Region& r) {
  return ForEachField(value, [&r](std::string_view key, ondemand v) -> simdjson::error_code {
    switch (FieldIndex(key, kRegionFields)) {
      case 0:
        return ReadString(v, r.ID);
      case 1:
        return ReadKind(v, r.Cloud);
      case 2:
        return ReadString(v, r.Name);
      case 3:
        return ReadString(v, r.GeoCity);
      case 4:
        return ReadDouble(v, r.Latitude);
      case 5:
        return ReadDouble(v, r.Longitude);
      default:
        return simdjson::SUCCESS;  // unknown keys are skipped
    }
  });
}

constexpr std::array<std::string_view, 12> kOfferFields = {
    "Cloud", "Region", "ProviderSKU", "VCPU",   "GPU",          "Arch",
    "Perf",  "RAMGb",  "DiskType",    "DiskGb", "PricePerHour", "SpotPricePerHour"};

simdjson::error_code ReadOffer(ondemand value, Offer& o) {
  return ForEachField(value, [&o](std::string_view key, ondemand v) -> simdjson::error_code {
    switch (FieldIndex(key, kOfferFields)) {
      case 0:
        return ReadKind(v, o.Cloud);
      case 1:
        return ReadRegion(v, o.Region);
      case 2:
        return ReadString(v, o.ProviderSKU);
      case 3:
        return ReadInt(v, o.VCPU);
      case 4:
        return ReadInt(v, o.GPU);
      case 5:
        return ReadKind(v, o.Arch);
      case 6:
        return ReadKind(v, o.Perf);
      case 7:
        return ReadDouble(v, o.RAMGb);
      case 8:
        return ReadKind(v, o.DiskType);
      case 9:
        return ReadDouble(v, o.DiskGb);
      case 10:
        return ReadDouble(v, o.PricePerHour);
      case 11:
        return ReadDouble(v, o.SpotPricePerHour);
      default:
        return simdjson::SUCCESS;
    }
  });
}

constexpr std::array<std::string_view, 4> kOfferPriceFields = {"ProviderSKU", "PricePerHour",
                                                               "VCPU", "RAMGb"};

simdjson::error_code ReadOfferPrice(ondemand value, OfferPrice& o) {
  return ForEachField(value, [&o](std::string_view key, ondemand v) -> simdjson::error_code {
    switch (FieldIndex(key, kOfferPriceFields)) {
      case 0:
        return ReadString(v, o.ProviderSKU);
      case 1:
        return ReadDouble(v, o.PricePerHour);
      case 2:
        return ReadInt(v, o.VCPU);
      case 3:
        return ReadDouble(v, o.RAMGb);
      default:
        return simdjson::SUCCESS;
    }
  });
}

// The largest input whose padded copy a thread keeps for the next call.
constexpr size_t kKeptBuffer = 4 << 20;

// Decodes a JSON array (or null) of objects with `readOne`.
// Walks a JSON array (or null) of objects: `onCount(n)` first, with the
// number of elements (it returns false to stop there), then
// `onElement(i, value)` for each element in order.
template <typename OnCount, typename OnElement>
common::Status WalkArray(std::string_view json, OnCount onCount, OnElement onElement) {
  // One parser and one padded copy of the input per thread: reusing their
  // buffers is most of the speed (a fresh large buffer is paid in page faults).
  thread_local simdjson::ondemand::parser parser;
  thread_local std::string buffer;
  buffer.reserve(json.size() + simdjson::SIMDJSON_PADDING);
  buffer.assign(json);
  const simdjson::padded_string_view padded(buffer.data(), buffer.size(), buffer.capacity());
  struct Release {
    ~Release() {
      if (buffer.capacity() > kKeptBuffer) {
        buffer = std::string();
      }
    }
  } release;
  auto fail = [](simdjson::error_code err) {
    return common::Fail("invalid JSON: {}", simdjson::error_message(err));
  };
  try {
    simdjson::ondemand::document doc;
    if (auto err = parser.iterate(padded).get(doc); err) {
      return fail(err);
    }
    simdjson::ondemand::json_type type;
    if (auto err = doc.type().get(type); err) {
      return fail(err);
    }
    if (type == simdjson::ondemand::json_type::null) {
      bool isNull = false;
      if (auto err = doc.is_null().get(isNull); err || !isNull) {
        return fail(err ? err : simdjson::INCORRECT_TYPE);
      }
      if (!onCount(0)) {
        return common::Ok();
      }
    } else {
      simdjson::ondemand::array array;
      if (auto err = doc.get_array().get(array); err) {
        return fail(err);
      }
      size_t count = 0;
      if (auto err = array.count_elements().get(count); err) {
        return fail(err);
      }
      if (!onCount(count)) {
        return common::Ok();
      }
      // On malformed text the walk can disagree with the count (a missing
      // comma): such a list is broken, and nothing is read past the count.
      size_t i = 0;
      for (auto element : array) {
        ondemand value;
        if (auto err = element.get(value); err) {
          return fail(err);
        }
        if (i == count) {
          return fail(simdjson::TAPE_ERROR);
        }
        if (auto err = onElement(i++, value); err) {
          return fail(err);
        }
      }
      if (i != count) {
        return fail(simdjson::TAPE_ERROR);
      }
    }
    // Past the last token the location is out of bounds; anything else is trailing text.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
      return fail(simdjson::TRAILING_CONTENT);
    }
  } catch (const simdjson::simdjson_error& e) {
    return fail(e.error());
  }
  return common::Ok();
}

// Decodes a JSON array (or null) of objects with `readOne`.
template <typename T, typename ReadOne>
common::Result<std::vector<T>> DecodeArray(std::string_view json, ReadOne readOne) {
  std::vector<T> out;
  auto walked = WalkArray(
      json,
      [&out](size_t count) {
        out.reserve(count);
        return true;
      },
      [&out, readOne](size_t, ondemand value) {
        T item{};
        if (auto err = readOne(value, item); err) {
          return err;
        }
        out.push_back(std::move(item));
        return simdjson::SUCCESS;
      });
  if (!walked) {
    return std::unexpected(walked.error());
  }
  return out;
}

}  // namespace

std::string EncodeRegions(const std::vector<Region>& regions) {
  ordered_json array = ordered_json::array();
  for (const auto& r : regions) {
    array.push_back(RegionJSON(r));
  }
  return Dump(array);
}

std::string EncodeOffers(const std::vector<Offer>& offers) {
  ordered_json array = ordered_json::array();
  for (const auto& o : offers) {
    array.push_back(OfferJSON(o));
  }
  return Dump(array);
}

common::Result<std::vector<Region>> DecodeRegions(std::string_view json) {
  return DecodeArray<Region>(json, ReadRegion);
}

common::Result<std::vector<Offer>> DecodeOffers(std::string_view json) {
  return DecodeArray<Offer>(json, ReadOffer);
}

common::Result<std::vector<OfferPrice>> DecodeOfferPrices(std::string_view json) {
  return DecodeArray<OfferPrice>(json, ReadOfferPrice);
}

common::Result<size_t> CountOffers(std::string_view json) {
  size_t n = 0;
  auto walked = WalkArray(
      json,
      [&n](size_t count) {
        n = count;
        return false;
      },
      [](size_t, ondemand) { return simdjson::SUCCESS; });
  if (!walked) {
    return std::unexpected(walked.error());
  }
  return n;
}

common::Status DecodeOffersInto(std::string_view json, std::span<Offer> out) {
  bool sized = true;
  auto walked = WalkArray(
      json,
      [&](size_t count) {
        sized = count == out.size();
        return sized;
      },
      [out](size_t i, ondemand value) { return ReadOffer(value, out[i]); });
  if (!walked) {
    return walked;
  }
  if (!sized) {
    return common::Fail("offer list does not hold {} offers", out.size());
  }
  return common::Ok();
}

}  // namespace skerrymoor::models
