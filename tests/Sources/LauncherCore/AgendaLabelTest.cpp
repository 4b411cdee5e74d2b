#include "Sources/LauncherCore/AgendaLabel.h"

#include <gtest/gtest.h>

#include "tests/support/ScopedEnvironment.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

// 2026-03-02 15:00 in New York (a Monday), 20:00 UTC.
const Date kNow = dateFromSecondsSince1970(1'772'481'600);
const AgendaLabel::Calendar kNewYork{"America/New_York", "en_US"};
// ICU writes a narrow no-break space between the time and AM or PM in English.
#define NNBSP "\u202f"

Date at(const char* stamp) {
  auto date = AgendaLabel::parse(stamp);
  if (!date)
    throw std::invalid_argument(stamp);
  return *date;
}

TEST(AgendaLabelTest, Labels) {
  struct Case {
    Date date;
    Date now;
    AgendaLabel::Calendar calendar;
    std::string label;
  };
  const Case cases[] = {
      // less than an hour ahead: minutes, at least 1
      {kNow, kNow, kNewYork, "in 1 min"},
      {kNow + 59s, kNow, kNewYork, "in 1 min"},
      {kNow + 119s, kNow, kNewYork, "in 1 min"},
      {kNow + 120s, kNow, kNewYork, "in 2 min"},
      {kNow + 3599s, kNow, kNewYork, "in 59 min"},
      // the minutes rule does not look at the day
      {at("2026-03-03T00:20:00-05:00"), at("2026-03-02T23:50:00-05:00"), kNewYork, "in 30 min"},
      // otherwise the day, then the time
      {kNow - 1s, kNow, kNewYork, "Today 2:59" NNBSP "PM"},
      {kNow + 3600s, kNow, kNewYork, "Today 4:00" NNBSP "PM"},
      {at("2026-03-02T00:05:00-05:00"), kNow, kNewYork, "Today 12:05" NNBSP "AM"},
      {at("2026-03-03T09:00:00-05:00"), kNow, kNewYork, "Tomorrow 9:00" NNBSP "AM"},
      {at("2026-03-01T23:59:00-05:00"), kNow, kNewYork, "Yesterday 11:59" NNBSP "PM"},
      {at("2026-03-04T15:05:00-05:00"), kNow, kNewYork, "Wed, Mar 4 3:05" NNBSP "PM"},
      {at("2026-02-27T08:00:00-05:00"), kNow, kNewYork, "Fri, Feb 27 8:00" NNBSP "AM"},
      {kNow + 365 * 24h, kNow, kNewYork, "Tue, Mar 2 3:00" NNBSP "PM"},
      // days are the calendar's days, also across the change to summer time
      {at("2026-03-08T09:00:00-04:00"), at("2026-03-07T23:30:00-05:00"), kNewYork,
       "Tomorrow 9:00" NNBSP "AM"},
      // the same instants on another zone's calendar
      {at("2026-03-03T09:00:00-05:00"), kNow, {"Asia/Tokyo", "en_US"}, "Today 11:00" NNBSP "PM"},
      // the locale writes the time and the date form; the words stay
      {at("2026-03-03T09:05:00-05:00"), kNow, {"America/New_York", "de_DE"}, "Tomorrow 09:05"},
      {at("2026-03-04T15:05:00-05:00"),
       kNow,
       {"America/New_York", "de_DE"},
       "Mi., 4. M\u00e4rz 15:05"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(AgendaLabel::when(row.date, row.now, row.calendar), row.label);
  }
}

TEST(AgendaLabelTest, CurrentCalendarFollowsTheEnvironment) {
  {
    testsupport::ScopedEnvironment german("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(AgendaLabel::Calendar::current().locale, "de_DE");
  }
  EXPECT_FALSE(AgendaLabel::Calendar::current().timeZone.empty());
}

TEST(AgendaLabelTest, ParsesInternetDateTimes) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"2026-03-02T15:05:00Z", 1'772'463'900},
      {"2026-03-02T15:05:00.250Z", 1'772'463'900.25},
      {"2026-03-02T15:05:00.5+01:00", 1'772'463'900.5 - 3600},
      {"2026-03-02T15:05:00+01:00", 1'772'463'900 - 3600},
      {"2026-03-02T15:05:00-05:30", 1'772'463'900 + 5.5 * 3600},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T12:00:00Z", 1'709'208'000},
      {"2026-03-02", std::nullopt},
      {"", std::nullopt},
      {"2026-03-02T15:05Z", std::nullopt},
      {"2026-03-02T15:05:00", std::nullopt},
      {"2026-03-02 15:05:00Z", std::nullopt},
      {"2026-03-02T15:05:00.Z", std::nullopt},
      {"2026-03-02T15:05:00+0100", std::nullopt},
      {"2026-03-02T15:05:00Zjunk", std::nullopt},
      {"2026-02-29T15:05:00Z", std::nullopt},
      {"2026-13-02T15:05:00Z", std::nullopt},
      {"2026-03-02T24:00:00Z", std::nullopt},
      {"2026-03-02T15:60:00Z", std::nullopt},
      {"26-03-02T15:05:00Z", std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    auto date = AgendaLabel::parse(row.text);
    ASSERT_EQ(date.has_value(), row.seconds.has_value());
    if (date) {
      EXPECT_DOUBLE_EQ(secondsSince1970(*date), *row.seconds);
    }
  }
}

}  // namespace
}  // namespace launcher
