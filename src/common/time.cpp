/*
 * Parses a strict RFC 3339 stamp by fixed positions: date and time in the first 19 characters, an
 * optional fraction, then Z or a ±hh:mm offset. The result is a UTC system-clock time point; any
 * deviation gives nullopt.
 */
#include "common/time.h"

namespace skerrymoor::common {

namespace {

// Requires exactly `count` ASCII digits, with no sign or spaces.
bool Digits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) {
    return false;
  }
  out = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<TimePoint> ParseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // A length of at least 20 makes every fixed index up to 19 valid; the shortest accepted form
  // ends in a single Z.
  if (s.size() < 20 || !Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, h) ||
      s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mo)),
                                  std::chrono::day(unsigned(d))};
  // ok() rejects dates such as February 30. A seconds value of 60 is accepted and rolls into the
  // next minute through the addition below.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) {
    return std::nullopt;
  }
  size_t pos = 19;
  std::chrono::nanoseconds fraction{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // Digits are scaled from 100 ms downward, so ".5" gives 500000000 ns. Once the scale reaches
    // 0, digits past the ninth add nothing.
    long long scale = 100000000;
    long long ns = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      ns += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) {
      return std::nullopt;
    }
    fraction = std::chrono::nanoseconds(ns);
  }
  std::string_view zone = s.substr(pos);
  std::chrono::minutes offset{0};
  if (zone != "Z" && zone != "z") {
    int zh, zm;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, zh) ||
        zone[3] != ':' || !Digits(zone, 4, 2, zm) || zh > 23 || zm > 59) {
      return std::nullopt;
    }
    // The offset is subtracted below, so 10:00+01:00 becomes 09:00 UTC.
    offset = std::chrono::hours(zh) + std::chrono::minutes(zm);
    if (zone[0] == '-') {
      offset = -offset;
    }
  }
  auto t = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) +
           std::chrono::seconds(se) + fraction - offset;
  // time_point_cast truncates the nanoseconds when the system clock is coarser.
  return std::chrono::time_point_cast<TimePoint::duration>(t);
}

}  // namespace skerrymoor::common
