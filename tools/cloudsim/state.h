// The simulated cloud's state: one JSON file named by CLOUDSIM_STATE, filled
// from the seed on first use, read and written by each run under a lock so
// that the several tools a dashboard starts at once do not lose updates.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cloudsim/json.h"

namespace skerrymoor::cloudsim {

// The built-in world: regions, sizes, prices, images and a few boxes per provider.
Json SeedState();

// Copies `overlay` over `base`: objects are merged member by member, every
// other value (arrays included) replaces the base's value.
void DeepMerge(Json& base, const Json& overlay);

// Holds the state file's lock for its lifetime. The lock is a folder next to
// the file (creating a folder is atomic on every platform); a lock older than
// a minute is taken to be left over from a crashed run.
class StateLock {
 public:
  explicit StateLock(std::filesystem::path stateFile);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  bool Held() const { return held_; }

 private:
  std::filesystem::path dir_;
  bool held_ = false;
};

// Reads the state: a missing or empty file gives the seed; a file that holds
// a partial document (a test's scenario) is merged over the seed, and the
// merged document is marked so that it is merged only once. nullopt with
// `error` set when the file does not parse.
std::optional<Json> LoadState(const std::filesystem::path& path, std::string& error);

// Writes the document atomically (temporary file and rename).
bool SaveState(const std::filesystem::path& path, const Json& document, std::string& error);

// A fault from the document's "faults" list that applies to this run, if any.
// A fault with "times" counts down and is removed when it reaches 0.
struct Fault {
  std::optional<int> exitCode;
  // After its output the run ends by this signal (a tool that crashes
  // mid-answer); like exitCode, the command is not carried out.
  std::optional<int> signal;
  std::string out;
  std::string err;
  // How many times `out` is written: a large answer without a large state file.
  long repeat = 1;
  long delayMs = 0;
};
std::optional<Fault> TakeFault(Json& document, const std::string& tool,
                               const std::vector<std::string>& args);

// Appends the run to the document's "calls" list (the last 1000 are kept).
void RecordCall(Json& document, const std::string& tool, const std::vector<std::string>& args);

// Transitional states: a box shows its current state on `listings` more
// listings, then takes the members of `to`.
void BeginTransition(Json& document, Json& box, const Json& to);
// Called after a box was listed: counts down and applies the pending state.
void Settle(Json& box);

}  // namespace skerrymoor::cloudsim
