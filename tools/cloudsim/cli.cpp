/*
 * Matches an argument list against a table of command paths, parses the options that follow, and
 * provides the outcome helpers, output formatters and seed-derived identifiers the simulated tools
 * share. MatchCommand picks the longest path that prefixes the arguments, keeping the earliest on
 * a tie. It hands the rest to ParseRest, which looks up each option among the command's flags
 * before the global ones. Identifiers come from a byte-wise hash of a seed, so the same seed gives
 * the same value on every run. NextTimestamp alone keeps state: a counter in the document.
 */
#include "cloudsim/cli.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace skerrymoor::cloudsim {
namespace {

// Splits on single blanks and drops empty pieces, so "vm  list" and " vm list" both give ["vm",
// "list"].
std::vector<std::string> Words(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(' ', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    if (end > start) {
      out.emplace_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return out;
}

// The command's own flags are searched first, so a command flag wins over a global flag of the
// same name.
const Flag* FindFlag(const std::vector<Flag>& a, const std::vector<Flag>& b,
                     std::string_view name) {
  for (const auto& f : a) {
    if (f.name == name) {
      return &f;
    }
  }
  for (const auto& f : b) {
    if (f.name == name) {
      return &f;
    }
  }
  return nullptr;
}

std::optional<Parsed> ParseRest(const Command& command, const std::vector<Flag>& global,
                                const std::vector<std::string>& args, size_t from) {
  Parsed parsed;
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A token is an option when it has at least two characters, starts with '-' and its second
    // character is not a digit. So "-5" and a lone "-" are positional.
    if (a.size() > 1 && a[0] == '-' &&
        !(a.size() > 1 && std::isdigit(static_cast<unsigned char>(a[1])))) {
      std::string name = a;
      std::optional<std::string> inlineValue;
      // Only long options split at '='. "--size=B1s" gives the name "--size" and the value "B1s",
      // while "-n=web" is looked up whole and is unknown.
      if (size_t eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
        name = a.substr(0, eq);
        inlineValue = a.substr(eq + 1);
      }
      const Flag* flag = FindFlag(command.flags, global, name);
      if (flag == nullptr) {
        return std::nullopt;
      }
      // Repeats append to the same list, and Get reads from its end, so the last value wins.
      auto& values = parsed.options[name];
      // A switch stores "true" and refuses an inline value. An inline value serves any other
      // arity, kMany included, as exactly one value.
      if (flag->arity == 0) {
        if (inlineValue) {
          return std::nullopt;
        }
        values.emplace_back("true");
      } else if (inlineValue) {
        values.push_back(*inlineValue);
      } else if (flag->arity == 1) {
        // A one-value option takes the next token as it is, even one starting with a dash. It
        // fails when the line ends first.
        if (i + 1 >= args.size()) {
          return std::nullopt;
        }
        values.push_back(args[++i]);
      } else {
        size_t before = values.size();
        // Like the real parsers: values end at the next option, long or
        // short ("-o"), but a negative number is a value.
        auto option = [](const std::string& token) {
          return token.size() > 1 && token[0] == '-' && !(token[1] >= '0' && token[1] <= '9');
        };
        while (i + 1 < args.size() && !option(args[i + 1])) {
          values.push_back(args[++i]);
        }
        // A multi-value option with no value before the next option or the end fails the whole
        // parse.
        if (values.size() == before) {
          return std::nullopt;
        }
      }
      continue;
    }
    parsed.positional.push_back(a);
  }
  int n = static_cast<int>(parsed.positional.size());
  // Both positional bounds are inclusive.
  if (n < command.minPositional || n > command.maxPositional) {
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

// A missing option, or one with an empty list, gives the fallback; otherwise the last value is
// returned, so "-g a -g b" reads "b".
std::string Parsed::Get(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  if (it == options.end() || it->second.empty()) {
    return fallback;
  }
  return it->second.back();
}

std::vector<std::string> Parsed::All(const std::string& name) const {
  auto it = options.find(name);
  return it == options.end() ? std::vector<std::string>{} : it->second;
}

std::optional<Match> MatchCommand(const std::vector<Command>& commands,
                                  const std::vector<Flag>& global,
                                  const std::vector<std::string>& args) {
  // Example: for "compute instances list --zone z", both "compute" and "compute instances list"
  // would match, and the three-word path wins. A later path of equal length never replaces an
  // earlier one. Parsing resumes at index bestLength.
  const Command* best = nullptr;
  size_t bestLength = 0;
  for (const auto& c : commands) {
    std::vector<std::string> words = Words(c.path);
    if (words.size() > args.size() || words.size() < bestLength ||
        (best && words.size() == bestLength)) {
      continue;
    }
    bool same = true;
    for (size_t i = 0; i < words.size() && same; ++i) {
      same = words[i] == args[i];
    }
    if (same) {
      best = &c;
      bestLength = words.size();
    }
  }
  if (best == nullptr) {
    return std::nullopt;
  }
  auto parsed = ParseRest(*best, global, args, bestLength);
  if (!parsed) {
    return std::nullopt;
  }
  return Match{best, std::move(*parsed)};
}

// Exit code 2, with the tool name and every argument on one line of standard error.
Outcome Unknown(std::string_view tool, const std::vector<std::string>& args) {
  std::string line = "cloudsim: unknown command line for " + std::string(tool) + ":";
  for (const auto& a : args) {
    line += " " + a;
  }
  return Fail(2, line + "\n");
}

Outcome Ok(std::string out) { return Outcome{0, std::move(out), {}}; }
// An empty err stays empty; otherwise exactly one trailing line break is ensured.
Outcome Fail(int exitCode, std::string err) {
  if (!err.empty() && err.back() != '\n') {
    err += '\n';
  }
  return Outcome{exitCode, {}, std::move(err)};
}

std::string PrettyJson(const Json& value) { return value.dump(2) + "\n"; }

namespace {
// null gives nullText, and strings come out without quotes. Anything else prints as its JSON text,
// so 5 prints 5 and true prints true.
std::string Scalar(const Json& v, const char* nullText) {
  if (v.is_null()) {
    return nullText;
  }
  if (v.is_string()) {
    return v.get<std::string>();
  }
  return v.dump();
}
}  // namespace

// A null value prints nothing, not even a line break. An array gives one row per item, and
// anything else gives one row. Within a row only scalar members are kept, joined by tabs, with
// null as empty text.
std::string Tsv(const Json& value) {
  auto row = [](const Json& v) {
    if (!v.is_object() && !v.is_array()) {
      return Scalar(v, "");
    }
    std::string line;
    bool first = true;
    for (const auto& item : v) {
      if (item.is_object() || item.is_array()) {
        continue;  // az leaves nested values out
      }
      if (!first) {
        line += '\t';
      }
      line += Scalar(item, "");
      first = false;
    }
    return line;
  };
  if (value.is_null()) {
    return "";
  }
  if (!value.is_array()) {
    return row(value) + "\n";
  }
  std::string out;
  for (const auto& item : value) {
    out += row(item) + "\n";
  }
  return out;
}

// An array of scalars only, including an empty array, prints as one tab-separated line. If any
// item is nested, each item is written separately by recursion. An object gives one line of its
// scalar values in iteration order; nested members are skipped, not recursed into.
std::string AwsText(const Json& value) {
  if (!value.is_array() && !value.is_object()) {
    return Scalar(value, "None") + "\n";
  }
  std::string out;
  if (value.is_array()) {
    bool scalars = true;
    for (const auto& v : value) {
      scalars = scalars && !v.is_array() && !v.is_object();
    }
    if (scalars) {
      for (size_t i = 0; i < value.size(); ++i) {
        out += (i ? "\t" : "") + Scalar(value[i], "None");
      }
      return out + "\n";
    }
    for (const auto& v : value) {
      out += AwsText(v);
    }
    return out;
  }
  std::string line;
  bool first = true;
  for (const auto& [k, v] : value.items()) {
    if (v.is_array() || v.is_object()) {
      continue;
    }
    line += (first ? "" : "\t") + Scalar(v, "None");
    first = false;
  }
  return line + "\n";
}

namespace {
// For each byte, the hash is xored with the byte and then multiplied.
uint64_t Fnv(std::string_view s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}
}  // namespace

// Digits come from the hash, low four bits first. Once the shifted hash reaches zero, a new hash
// of the seed plus the digits so far continues. Example: a length of 32 takes at most 16 digits
// from the first hash, and the rest come from the next.
std::string HexId(std::string_view seed, size_t length) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  uint64_t h = Fnv(seed);
  while (out.size() < length) {
    out += kHex[h & 15];
    h >>= 4;
    if (h == 0) {
      h = Fnv(std::string(seed) + out);
    }
  }
  return out;
}

// The result lies between lowest and lowest + span - 1; span must be positive.
long long NumericId(std::string_view seed, long long lowest, long long span) {
  return lowest + static_cast<long long>(Fnv(seed) % static_cast<uint64_t>(span));
}

// The first octet falls in 20..199, the middle two in 0..255, and the last in 1..253. Each comes
// from a different byte of one hash.
std::string FakeIPv4(std::string_view seed) {
  uint64_t h = Fnv(seed);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", 20U + static_cast<unsigned>(h % 180),
                static_cast<unsigned>((h >> 8) % 256), static_cast<unsigned>((h >> 16) % 256),
                1U + static_cast<unsigned>((h >> 24) % 253));
  return buf;
}

// The counter lives in the whole document under "clock" and is written back, so it keeps rising
// across runs. Example: clock 0 gives n = 1, day 01 at 00:01, and n = 1500 gives day 02 at 01:00.
// The day cycles through 1 to 28.
std::string NextTimestamp(Json& document) {
  long n = document.value("clock", 0L) + 1;
  document["clock"] = n;
  // Minutes after a fixed start, so that later boxes are newer.
  long minutes = n;
  char buf[40];
  std::snprintf(buf, sizeof buf, "2026-12-%02ldT%02ld:%02ld:00Z", 1 + (minutes / 1440) % 28,
                (minutes / 60) % 24, minutes % 60);
  return buf;
}

// After a mismatch following a '*', the star is made to cover one more text character and matching
// restarts just after it. Example: "a*c" against "abbc" tries 'c' at each 'b' and then matches the
// final 'c'. Trailing stars match an empty rest, and '?' matches any one character.
bool GlobMatch(std::string_view p, std::string_view t) {
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') {
    ++pi;
  }
  return pi == p.size();
}

}  // namespace skerrymoor::cloudsim
