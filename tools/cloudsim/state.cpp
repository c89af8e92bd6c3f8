/*
 * Keeps the simulated cloud's JSON state between runs. LoadState reads the file and, on first use,
 * merges it over SeedState and marks it seeded. StateLock serialises runs by creating a lock
 * folder beside the file, and SaveState writes the document back atomically. In between, TakeFault
 * may use up a scripted fault, RecordCall logs the run, and BeginTransition and Settle stage
 * changes to a box that apply after a set number of listings.
 */
#include "cloudsim/state.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/files.h"

namespace skerrymoor::cloudsim {

namespace fs = std::filesystem;

// Recurses only where both sides hold an object under the same key; e.g. base {"a":{"x":1,"y":2}}
// with overlay {"a":{"y":3},"b":[1]} becomes {"a":{"x":1,"y":3},"b":[1]}.
void DeepMerge(Json& base, const Json& overlay) {
  if (!base.is_object() || !overlay.is_object()) {
    base = overlay;
    return;
  }
  for (const auto& [key, value] : overlay.items()) {
    if (value.is_object() && base.contains(key) && base[key].is_object()) {
      DeepMerge(base[key], value);
    } else {
      base[key] = value;
    }
  }
}

StateLock::StateLock(fs::path stateFile) {
  dir_ = std::move(stateFile);
  dir_ += ".lock";
  using namespace std::chrono;
  // Gives up after 120 seconds and leaves held_ false, so callers have to check Held().
  auto deadline = steady_clock::now() + seconds(120);
  while (steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::create_directory(dir_, ec)) {
      held_ = true;
      return;
    }
    // An existing folder whose write time is over a minute old is removed and creation retried at
    // once; if the time cannot be read, the loop just waits 5 ms.
    auto written = fs::last_write_time(dir_, ec);
    if (!ec && fs::file_time_type::clock::now() - written > minutes(1)) {
      fs::remove(dir_, ec);
      continue;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
}

// Removes the folder only if this object created it, so a timed-out lock never deletes another
// run's lock.
StateLock::~StateLock() {
  if (held_) {
    std::error_code ec;
    fs::remove(dir_, ec);
  }
}

std::optional<Json> LoadState(const fs::path& path, std::string& error) {
  auto text = platform::ReadFile(path);
  Json given = Json::object();
  // A missing or empty file leaves given as an empty object, which yields the bare seed.
  if (text && !text->empty()) {
    try {
      given = Json::parse(*text);
    } catch (const std::exception& e) {
      error = std::string("cannot parse ") + path.string() + ": " + e.what();
      return std::nullopt;
    }
    if (!given.is_object()) {
      error = path.string() + " does not hold a JSON object";
      return std::nullopt;
    }
  }
  // A seeded document is used as is; merging the seed again would bring back seed members that
  // runs have since removed.
  if (given.value("seeded", false)) {
    return given;
  }
  Json state = SeedState();
  DeepMerge(state, given);
  state["seeded"] = true;
  return state;
}

bool SaveState(const fs::path& path, const Json& document, std::string& error) {
  // dump(1) indents by one space, and the file is written for its owner only.
  auto status =
      platform::WriteFileAtomic(path, document.dump(1) + "\n", platform::Access::kOwnerOnly);
  if (!status) {
    error = status.error().Message();
    return false;
  }
  return true;
}

namespace {
std::string JoinArgs(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) {
    line += (line.empty() ? "" : " ") + a;
  }
  return line;
}
}  // namespace

std::optional<Fault> TakeFault(Json& document, const std::string& tool,
                               const std::vector<std::string>& args) {
  if (!document.contains("faults") || !document["faults"].is_array()) {
    return std::nullopt;
  }
  // The arguments are joined with single spaces and searched for "match" as a substring, so an
  // absent match fits every call and an absent tool fits every tool. The first fitting entry in
  // list order wins.
  std::string line = JoinArgs(args);
  Json& faults = document["faults"];
  for (size_t i = 0; i < faults.size(); ++i) {
    Json& f = faults[i];
    std::string ftool = f.value("tool", "");
    if (!ftool.empty() && ftool != tool) {
      continue;
    }
    if (line.find(f.value("match", "")) == std::string::npos) {
      continue;
    }
    Fault fault;
    if (f.contains("exitCode")) {
      fault.exitCode = f["exitCode"].get<int>();
    }
    if (f.contains("signal")) {
      fault.signal = f["signal"].get<int>();
    }
    fault.repeat = std::max(1L, f.value("repeat", 1L));
    fault.out = f.value("stdout", "");
    fault.err = f.value("stderr", "");
    fault.delayMs = f.value("delayMs", 0L);
    // All fields are copied out before the erase, because f refers into faults. times 3 leaves 2,
    // times 1 removes the entry, and a fault without times applies to every matching run.
    if (f.contains("times")) {
      long left = f["times"].get<long>() - 1;
      if (left <= 0) {
        faults.erase(i);
      } else {
        f["times"] = left;
      }
    }
    return fault;
  }
  return std::nullopt;
}

void RecordCall(Json& document, const std::string& tool, const std::vector<std::string>& args) {
  // Creates the list if it is absent or not an array, then drops the oldest entries beyond 1000.
  Json& calls = document["calls"];
  if (!calls.is_array()) {
    calls = Json::array();
  }
  calls.push_back(Json{{"tool", tool}, {"args", args}});
  while (calls.size() > 1000) {
    calls.erase(0);
  }
}

void BeginTransition(Json& document, Json& box, const Json& to) {
  // settleListings defaults to 1; zero or less applies `to` at once and cancels any earlier
  // pending change.
  long listings = document.value("settleListings", 1L);
  if (listings <= 0) {
    DeepMerge(box, to);
    box.erase("pending");
    return;
  }
  box["pending"] = Json{{"listings", listings}, {"to", to}};
}

void Settle(Json& box) {
  if (!box.contains("pending")) {
    return;
  }
  Json& p = box["pending"];
  // With listings 2, the first call stores 1 and the second applies `to`; a missing count acts as
  // 1.
  long left = p.value("listings", 1L) - 1;
  if (left > 0) {
    p["listings"] = left;
    return;
  }
  // to is copied before pending is erased, because p refers into it.
  Json to = p["to"];
  box.erase("pending");
  DeepMerge(box, to);
}

}  // namespace skerrymoor::cloudsim
