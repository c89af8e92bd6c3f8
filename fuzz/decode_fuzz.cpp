// The shared readers of tool answers: JSON lists (with notices ahead of them),
// lists under a key, member readers and plain-value output.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "cloud/decode.h"
#include "fuzz_support.h"

using namespace skerrymoor;

namespace {

// Runs every member reader on each of six fixed names, whatever the JSON value's type, including
// arrays, numbers and missing keys. Results are discarded; only crashes or sanitizer reports
// count.
void ReadMembers(const nlohmann::json& obj) {
  for (const char* name : {"name", "id", "value", "price", "tags", "state"}) {
    (void)cloud::StringMember(obj, name);
    (void)cloud::Member(obj, name);
    (void)cloud::ObjectMember(obj, name);
    (void)cloud::ArrayMember(obj, name);
    (void)cloud::BoolMember(obj, name);
    (void)cloud::intFromAny(obj, name);
    double f = cloud::floatFromAny(obj, name);
    (void)f;
  }
  if (obj.is_object()) {
    // Only objects have keys to walk; each value also goes through the pointer forms of intFromAny
    // and floatFromAny.
    for (const auto& [key, value] : obj.items()) {
      (void)cloud::intFromAny(&value);
      (void)cloud::floatFromAny(&value);
      (void)cloud::StringMember(obj, key);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);

  std::string_view trimmed = cloud::TrimToJSONArray(text);
  fuzz::Check(trimmed.size() <= text.size(), "TrimToJSONArray grew the text");

  for (bool trim : {false, true}) {
    // Each list is read once with trimming off and once with it on, and both readings are checked
    // alike.
    if (auto list = cloud::ParseObjectList(text, trim)) {
      for (const auto& obj : *list) {
        fuzz::Check(obj.is_object(), "ParseObjectList gave a non-object");
        ReadMembers(obj);
      }
    }
  }
  // These keys are tried on any input, so lists nested under a key get read too.
  for (const char* key : {"instances", "Reservations", "servers", "items"}) {
    if (auto list = cloud::ParseObjectListUnder(text, key)) {
      for (const auto& obj : *list) {
        ReadMembers(obj);
      }
    }
  }
  if (auto doc = cloud::ParseJSON(text)) {
    ReadMembers(*doc);
  }
  for (const auto& line : cloud::SplitValues(text)) {
    fuzz::Check(!line.empty(), "SplitValues kept an empty line");
  }
  return 0;
}
