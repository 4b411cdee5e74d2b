/*
 * Checks readIsoDate field by field over a table of accepted forms and a list of rejected ones,
 * then checks how parseInternetDateTime turns such fields into an instant.
 */
#include "text/IsoDate.h"

#include <gtest/gtest.h>

using namespace text;
using namespace std::chrono;

// Which parts each form carries; the callers pick the forms they accept from these.
TEST(ReadIsoDate, TellsWhichPartsWereWritten) {
  struct Case {
    const char* text;
    bool timeOfDay, seconds, fraction;
    std::optional<minutes> offset;
  };
  const Case cases[] = {
      {"2026-11-05", false, false, false, std::nullopt},
      {"2026-11-05T14:30", true, false, false, std::nullopt},
      {"2026-11-05T14:30:15", true, true, false, std::nullopt},
      {"2026-11-05T14:30:15.5", true, true, true, std::nullopt},
      {"2026-11-05T14:30Z", true, false, false, minutes{0}},
      {"2026-11-05T14:30:15-05:30", true, true, false, -minutes{330}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto fields = readIsoDate(c.text);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->date, 2026y / 11 / 5);
    EXPECT_EQ(fields->hasTimeOfDay, c.timeOfDay);
    EXPECT_EQ(fields->hasSeconds, c.seconds);
    EXPECT_EQ(fields->hasFraction, c.fraction);
    EXPECT_EQ(fields->utcOffset, c.offset);
  }
  // Each text breaks one rule: a zone without a time, a bare T, a fraction without seconds, a
  // one-digit minute, an offset without minutes, a lower-case t.
  for (const char* text : {"2026-11-05Z", "2026-11-05T", "2026-11-05T14:30.5", "2026-11-05T14:3",
                           "2026-11-05T14:30:15+01", "2026-11-05t14:30"}) {
    EXPECT_FALSE(readIsoDate(text)) << text;
  }
}

TEST(ParseInternetDateTime, KeepsNanosecondsAndAppliesTheOffset) {
  // Twelve fraction digits are written; the last three, 123, lie below a nanosecond and are
  // dropped.
  EXPECT_EQ(parseInternetDateTime("1970-01-01T00:00:00.123456789123Z"),
            sys_time<nanoseconds>{nanoseconds{123'456'789}});
  // 01:00 at +01:00 is midnight UTC, which shows that the offset is subtracted.
  EXPECT_EQ(parseInternetDateTime("1970-01-01T01:00:00+01:00"), sys_time<nanoseconds>{});
  EXPECT_FALSE(parseInternetDateTime("1970-01-01T00:00:00"));
  EXPECT_FALSE(parseInternetDateTime("1970-01-01T00:00Z"));
}
