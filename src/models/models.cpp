#include "models/models.h"

#include <simdjson.h>

#include <nlohmann/json.hpp>

#include "common/strings.h"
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

// A JSON null leaves the field as it was, like a missing key.
simdjson::error_code ReadString(ondemand value, std::string& out) {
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
  out.assign(s);
  return simdjson::SUCCESS;
}

template <typename Tag>
simdjson::error_code ReadKind(ondemand value, StringKind<Tag>& out) {
  std::string s = out.str();
  if (auto err = ReadString(value, s); err) {
    return err;
  }
  out = StringKind<Tag>(std::move(s));
  return simdjson::SUCCESS;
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

bool Is(std::string_view key, std::string_view name) { return common::EqualsIgnoreCase(key, name); }

simdjson::error_code ReadRegion(ondemand value, Region& r) {
  return ForEachField(value, [&r](std::string_view key, ondemand v) -> simdjson::error_code {
    if (Is(key, "ID")) return ReadString(v, r.ID);
    if (Is(key, "Cloud")) return ReadKind(v, r.Cloud);
    if (Is(key, "Name")) return ReadString(v, r.Name);
    if (Is(key, "GeoCity")) return ReadString(v, r.GeoCity);
    if (Is(key, "Latitude")) return ReadDouble(v, r.Latitude);
    if (Is(key, "Longitude")) return ReadDouble(v, r.Longitude);
    return simdjson::SUCCESS;  // unknown keys are skipped
  });
}

simdjson::error_code ReadOffer(ondemand value, Offer& o) {
  return ForEachField(value, [&o](std::string_view key, ondemand v) -> simdjson::error_code {
    if (Is(key, "Cloud")) return ReadKind(v, o.Cloud);
    if (Is(key, "Region")) return ReadRegion(v, o.Region);
    if (Is(key, "ProviderSKU")) return ReadString(v, o.ProviderSKU);
    if (Is(key, "VCPU")) return ReadInt(v, o.VCPU);
    if (Is(key, "GPU")) return ReadInt(v, o.GPU);
    if (Is(key, "Arch")) return ReadKind(v, o.Arch);
    if (Is(key, "Perf")) return ReadKind(v, o.Perf);
    if (Is(key, "RAMGb")) return ReadDouble(v, o.RAMGb);
    if (Is(key, "DiskType")) return ReadKind(v, o.DiskType);
    if (Is(key, "DiskGb")) return ReadDouble(v, o.DiskGb);
    if (Is(key, "PricePerHour")) return ReadDouble(v, o.PricePerHour);
    if (Is(key, "SpotPricePerHour")) return ReadDouble(v, o.SpotPricePerHour);
    return simdjson::SUCCESS;
  });
}

simdjson::error_code ReadOfferPrice(ondemand value, OfferPrice& o) {
  return ForEachField(value, [&o](std::string_view key, ondemand v) -> simdjson::error_code {
    if (Is(key, "ProviderSKU")) return ReadString(v, o.ProviderSKU);
    if (Is(key, "PricePerHour")) return ReadDouble(v, o.PricePerHour);
    return simdjson::SUCCESS;
  });
}

// Decodes a JSON array (or null) of objects with `readOne`.
template <typename T, typename ReadOne>
common::Result<std::vector<T>> DecodeArray(std::string_view json, ReadOne readOne) {
  // One parser per thread: reusing its buffers is most of the speed.
  thread_local simdjson::ondemand::parser parser;
  simdjson::padded_string padded(json);
  std::vector<T> out;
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
    } else {
      simdjson::ondemand::array array;
      if (auto err = doc.get_array().get(array); err) {
        return fail(err);
      }
      for (auto element : array) {
        ondemand value;
        if (auto err = element.get(value); err) {
          return fail(err);
        }
        T item{};
        if (auto err = readOne(value, item); err) {
          return fail(err);
        }
        out.push_back(std::move(item));
      }
    }
    // Past the last token the location is out of bounds; anything else is trailing text.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
      return fail(simdjson::TRAILING_CONTENT);
    }
  } catch (const simdjson::simdjson_error& e) {
    return fail(e.error());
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

}  // namespace skerrymoor::models
