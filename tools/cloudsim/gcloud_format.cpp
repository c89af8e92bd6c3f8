// gcloud: the output of every list command: the subset of the "--filter"
// language our command lines use, and "--format" json, value(...) and table(...).
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "cloudsim/gcloud_internal.h"

namespace skerrymoor::cloudsim::gcloud {
namespace {

std::string Lower(std::string s) {
  // The unsigned char parameter keeps std::tolower away from negative char values, which it does
  // not accept.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Walks a dotted key through nested objects and returns a copy of the value found. Any step that
// is not an object, or lacks the part, yields null. Arrays are never indexed. Example: "a.b" on
// {"a":{"b":1}} gives 1; on {"a":[1]} it gives null.
Json Path(const Json& record, const std::string& key) {
  const Json* cur = &record;
  size_t start = 0;
  for (;;) {
    size_t dot = key.find('.', start);
    std::string part =
        key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!cur->is_object() || !cur->contains(part)) {
      return nullptr;
    }
    cur = &(*cur)[part];
    if (dot == std::string::npos) {
      return *cur;
    }
    start = dot + 1;
  }
}

// An array matches when any element matches, recursively. Null compares as "", and other
// non-strings compare as their JSON text, e.g. 4 as "4" and true as "true". All comparisons ignore
// case. '=' means equal, '!' means not equal, and ':' means substring.
bool TermMatches(const Json& value, char op, const std::string& pattern) {
  if (value.is_array()) {
    for (const auto& v : value) {
      if (TermMatches(v, op, pattern)) {
        return true;
      }
    }
    return false;
  }
  std::string text = value.is_string() ? value.get<std::string>()
                     : value.is_null() ? ""
                                       : value.dump();
  if (op == '=') {
    return Lower(text) == Lower(pattern);
  }
  if (op == '!') {
    return Lower(text) != Lower(pattern);
  }
  return Lower(text).find(Lower(pattern)) != std::string::npos;  // ':' "has"
}

// The subset of the filter language our command lines use: terms joined by AND
// (or blanks), each "key:value", "key:(v1 v2)", "key=value" or "key!=value".
std::optional<bool> FilterMatches(const std::string& filter, const Json& record) {
  std::vector<std::string> terms;
  std::string cur;
  int depth = 0;
  // Splits terms at blanks outside parentheses, so "key:(a b)" stays one term. A bare "AND" is
  // dropped. The appended blank flushes the last term.
  for (char ch : filter + " ") {
    if (ch == '(') {
      ++depth;
    }
    if (ch == ')') {
      --depth;
    }
    if (ch == ' ' && depth == 0) {
      if (!cur.empty() && cur != "AND") {
        terms.push_back(cur);
      }
      cur.clear();
    } else {
      cur += ch;
    }
  }
  for (const auto& t : terms) {
    // The first ':', '=' or '!' is the operator. A term without one, or starting with one, makes
    // the whole filter invalid (nullopt), and Print reports that as an error.
    size_t pos = t.find_first_of(":=!");
    if (pos == std::string::npos || pos == 0) {
      return std::nullopt;
    }
    char op = t[pos];
    std::string key = t.substr(0, pos);
    // '!' is taken as "!=", so both characters are skipped before the value.
    std::string rest = t.substr(pos + (op == '!' ? 2 : 1));
    std::vector<std::string> options;
    // A parenthesized value becomes alternatives split on blanks, with "OR" dropped:
    // "status:(RUNNING OR STAGING)" gives RUNNING and STAGING.
    if (!rest.empty() && rest.front() == '(' && rest.back() == ')') {
      std::string inner = rest.substr(1, rest.size() - 2), word;
      for (char ch : inner + " ") {
        if (ch == ' ') {
          if (!word.empty() && word != "OR") {
            options.push_back(word);
          }
          word.clear();
        } else {
          word += ch;
        }
      }
    } else {
      options.push_back(rest);
    }
    Json value = Path(record, key);
    // A term holds when any alternative matches, and every term must hold; a filter with no terms
    // matches every record.
    bool any = false;
    for (const auto& o : options) {
      any = any || TermMatches(value, op, o);
    }
    if (!any) {
      return false;
    }
  }
  return true;
}

// Renders a cell: null as empty, strings raw, arrays joined with ';' recursively, and any other
// value as its JSON text.
std::string ValueOf(const Json& v) {
  if (v.is_null()) {
    return "";
  }
  if (v.is_string()) {
    return v.get<std::string>();
  }
  if (v.is_array()) {
    std::string out;
    for (const auto& e : v) {
      out += (out.empty() ? "" : ";") + ValueOf(e);
    }
    return out;
  }
  return v.dump();
}

}  // namespace

// Filters the records and prints them in the requested format.
Outcome Print(const Context& c, const Parsed& p, const Json& records,
              const std::string& defaultColumns) {
  Json kept = Json::array();
  for (const auto& r : records) {
    // The filter is parsed per record, so its syntax is only checked when there is at least one
    // record.
    if (p.Has("--filter")) {
      auto m = FilterMatches(p.Get("--filter"), r);
      if (!m) {
        return Error(c, "Invalid value for [--filter]: " + p.Get("--filter"));
      }
      if (!*m) {
        continue;
      }
    }
    kept.push_back(r);
  }
  std::string format = p.Get("--format", "table(" + defaultColumns + ")");
  if (format == "json") {
    return Ok(PrettyJson(kept));
  }
  // "value(" and "table(" are both six characters, so substr(6, size-7) strips the prefix and the
  // closing ')': "table(name,zone)" gives the keys name and zone.
  bool value = format.rfind("value(", 0) == 0, table = format.rfind("table(", 0) == 0;
  if ((value || table) && format.back() == ')') {
    std::vector<std::string> keys;
    std::string inner = format.substr(6, format.size() - 7), k;
    for (char ch : inner + ",") {
      if (ch == ',') {
        keys.push_back(k);
        k.clear();
      } else {
        k += ch;
      }
    }
    std::string out;
    // Only tables with rows get a header. Each heading is the key's last dotted part in upper
    // case: "networkInterfaces.networkIP" becomes "NETWORKIP".
    if (table && !kept.empty()) {
      for (size_t i = 0; i < keys.size(); ++i) {
        std::string head = keys[i].substr(keys[i].rfind('.') + 1);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char ch) { return std::toupper(ch); });
        out += (i ? "  " : "") + head;
      }
      out += "\n";
    }
    for (const auto& r : kept) {
      for (size_t i = 0; i < keys.size(); ++i) {
        std::string v = ValueOf(Path(r, keys[i]));
        // In tables, a cell containing '/' shows only its last segment, so a zone URL shows as the
        // zone name; value() keeps the full text.
        if (table && v.find('/') != std::string::npos) {
          v = v.substr(v.rfind('/') + 1);
        }
        // value() separates cells with tabs and table with two spaces; columns are not padded.
        out += (i ? (value ? "\t" : "  ") : "") + v;
      }
      out += "\n";
    }
    Outcome o = Ok(out);
    // An empty table prints nothing on stdout and reports "Listed 0 items." on stderr; an empty
    // value() listing prints nothing at all.
    if (kept.empty() && table) {
      o.err = "Listed 0 items.\n";
    }
    return o;
  }
  // Any other format, including one without its closing ')', is rejected.
  return Error(c, "Invalid value for [--format]: " + format);
}

}  // namespace skerrymoor::cloudsim::gcloud
