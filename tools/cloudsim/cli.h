// The command-line matcher shared by the five simulated tools: a table of
// known command paths with their options; anything else is refused loudly.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloudsim/json.h"

namespace skerrymoor::cloudsim {

// What one run prints and its exit status.
struct Outcome {
  int exitCode = 0;
  std::string out;
  std::string err;
  // Milliseconds to keep running after the output is written (a sign-in
  // that prints its address and then waits for the browser).
  long holdMs = 0;
};

// An option: 0 = a switch, 1 = one value, kMany = values up to the next option.
inline constexpr int kMany = -1;
struct Flag {
  std::string name;  // with its dashes: "--query", "-o"
  int arity = 1;
};

// The options and positional arguments that follow a command path.
struct Parsed {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> options;

  bool Has(const std::string& name) const { return options.count(name) > 0; }
  // The last value of the option, or `fallback` when absent.
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  // Every value of a repeated or multi-value option, in order.
  std::vector<std::string> All(const std::string& name) const;
};

// One simulated run: the tool's state document (the provider's part) and the
// whole document (faults, call log).
struct Context {
  std::string tool;
  std::vector<std::string> args;
  Json& state;     // the provider's own object in the state file
  Json& document;  // the whole state file
};

using Handler = std::function<Outcome(Context&, const Parsed&)>;

struct Command {
  std::string path;  // command words separated by single blanks: "vm list"
  std::vector<Flag> flags;
  int minPositional = 0;
  int maxPositional = 0;
  Handler handler;
};

// Finds the command whose path is the longest match at the start of `args`
// and parses the rest with its flags plus `global`. nullopt when no command
// matches, an option is unknown or lacks its value, or the positional count
// is wrong.
struct Match {
  const Command* command = nullptr;
  Parsed parsed;
};
std::optional<Match> MatchCommand(const std::vector<Command>& commands,
                                  const std::vector<Flag>& global,
                                  const std::vector<std::string>& args);

// The loud failure for a command line the simulator does not know: exit 2 and
// the whole argument list on standard error.
Outcome Unknown(std::string_view tool, const std::vector<std::string>& args);

Outcome Ok(std::string out);
Outcome Fail(int exitCode, std::string err);

// Output helpers shared by the tools.
std::string PrettyJson(const Json& value);  // indented by 2, ending in a line break
// az "-o tsv": one line per row, values of an object row separated by tabs.
std::string Tsv(const Json& value);
// aws "--output text": scalars as they are, null as "None", lists tab-separated.
std::string AwsText(const Json& value);

// Deterministic identifiers derived from a seed text (state is a file, not a random source).
std::string HexId(std::string_view seed, size_t length);
long long NumericId(std::string_view seed, long long lowest, long long span);
std::string FakeIPv4(std::string_view seed);
// An RFC 3339 time stamp made from a counter kept in the state, so that
// repeated runs give distinct, increasing creation times.
std::string NextTimestamp(Json& document);

// Shell-style wildcard match with '*' and '?'.
bool GlobMatch(std::string_view pattern, std::string_view text);

}  // namespace skerrymoor::cloudsim
