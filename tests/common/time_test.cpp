/*
 * Checks ParseRFC3339 against a table of texts: each zoned form, with or without fractions, must
 * land on the same instant, and a text with no zone or a malformed one must give nullopt.
 */
#include "common/time.h"

#include <gtest/gtest.h>

namespace skerrymoor::common {
namespace {

TEST(TimeTest, ParsesRFC3339WithZonesAndFractions) {
  using namespace std::chrono;
  // 10:00 UTC is the instant every valid case lands on: 11:30 at +01:30 and 05:00 at -05:00 both
  // shift back to it.
  const TimePoint base = sys_days(year(2025) / 3 / 7) + hours(10);
  struct Case {
    const char* text;
    std::optional<TimePoint> expected;
  };
  const Case cases[] = {
      {"2025-03-07T10:00:00Z", base},
      {"2025-03-07T11:30:00+01:30", base},
      {"2025-03-07T05:00:00-05:00", base},
      {"2025-03-07T10:00:00.250Z", base + milliseconds(250)},
      {"2025-03-07T10:00:00.000000000+00:00", base},
      {"2025-03-07 10:00:00", std::nullopt},   // no zone
      {"2025-02-30T10:00:00Z", std::nullopt},  // no such day
      {"2025-03-07T10:00:00.Z", std::nullopt},
      {"2025-03-07T10:00:00+0100", std::nullopt},
      {"", std::nullopt},
      {"not a time at all, really", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRFC3339(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace skerrymoor::common
