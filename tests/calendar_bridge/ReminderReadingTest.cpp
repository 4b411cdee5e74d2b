// To-dos read straight from their lines must be what libical's parse reads, and the forms that
// calendar programs write must take the quick way.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "calendar_bridge/ICalendarSupport.h"
#include "calendar_bridge/LocalZoneReading.h"
#include "calendar_bridge/RawTodoText.h"
#include "calendar_bridge/ReminderItems.h"

namespace calendar_bridge {

namespace {

std::string described(const std::vector<ReminderItem>& items) {
  std::ostringstream text;
  for (const ReminderItem& item : items) {
    text << "[" << item.title << "|" << item.priority << "|"
         << (item.due ? std::to_string(item.due->time_since_epoch().count()) : "none") << "|"
         << item.completed << "]";
  }
  return text.str();
}

std::string calendarOf(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n" + body + "END:VCALENDAR\r\n";
}

std::string todoOf(const std::string& lines) {
  return calendarOf("BEGIN:VTODO\r\nUID:t\r\nDTSTAMP:20260101T000000Z\r\n" + lines +
                    "END:VTODO\r\n");
}

const char* const kBerlinZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
    "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
const char* const kOwnZone =
    "BEGIN:VTIMEZONE\r\nTZID:Office time\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
    "TZOFFSETFROM:+0530\r\nTZOFFSETTO:+0530\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

TEST(ReminderReading, TheQuickReadingIsLibicals) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const struct {
    std::string text;
    bool quick;  // read without libical's parse
  } cases[] = {
      // As todoman and the desktop's programs write them.
      {todoOf("CREATED:20260101T000000Z\r\nLAST-MODIFIED:20260102T000000Z\r\nSUMMARY:Buy milk\r\n"
              "DESCRIPTION:two\\nlines\r\nDUE;VALUE=DATE:20261104\r\nPRIORITY:5\r\n"
              "STATUS:NEEDS-ACTION\r\n"),
       true},
      {calendarOf(std::string(kBerlinZone) +
                  "BEGIN:VTODO\r\nUID:b\r\nSUMMARY:zoned\r\nDUE;TZID=Europe/Berlin:20261110T0900"
                  "00\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nSUMMARY:not the title\r\n"
                  "TRIGGER:-PT5M\r\nEND:VALARM\r\nEND:VTODO\r\n"),
       true},
      {todoOf("SUMMARY:utc\r\nDUE:20261231T230000Z\r\nSTATUS:IN-PROCESS\r\n"), true},
      {todoOf("SUMMARY;LANGUAGE=de:floating\r\nDUE;VALUE=DATE-TIME:20261105T080000\r\n"), true},
      // The last year libical takes, and a wall-clock time that the local zone skips.
      {todoOf("SUMMARY:far\r\nDUE;VALUE=DATE:30001231\r\n"), true},
      {todoOf("SUMMARY:far utc\r\nDUE:30001231T235959Z\r\n"), true},
      {todoOf("SUMMARY:skipped hour\r\nDUE:20270328T023000\r\n"), true},
      {todoOf("SUMMARY:done\r\nSTATUS:COMPLETED\r\n"), true},
      {todoOf("SUMMARY:done later\r\nCOMPLETED:20261101T100000Z\r\nPRIORITY:1\r\n"), true},
      {todoOf("SUMMARY:called off\r\nSTATUS:CANCELLED\r\n"), true},
      {todoOf("SUMMARY:a\\, b\\; c\\\\ d\\n e and a title long enough to be folded at seventy-"
              "five\r\n octets, as\r\n\tthey are\r\n"),
       true},
      {todoOf("SUMMARY:Caf\xE9 \xFF\r\n"), true},
      {todoOf("DUE;VALUE=DATE:20261104\r\n"), true},  // no title
      {calendarOf("BEGIN:VTODO\r\nSUMMARY:first\r\nEND:VTODO\r\nBEGIN:VEVENT\r\nSUMMARY:event\r\n"
                  "END:VEVENT\r\nBEGIN:VTODO\r\nSUMMARY:second\r\nSUMMARY:not this\r\n"
                  "PRIORITY:9\r\nEND:VTODO\r\n"),
       true},
      {"BEGIN:VCALENDAR\nBEGIN:VTODO\nsummary:lower case names\ndue:20261105T080000Z\n"
       "END:VTODO\nEND:VCALENDAR\n",
       true},
      // Anything else goes to libical, whatever it makes of it.
      {calendarOf(std::string(kOwnZone) +
                  "BEGIN:VTODO\r\nSUMMARY:own zone\r\nDUE;TZID=Office time:20261105T080000\r\n"
                  "END:VTODO\r\n"),
       false},
      {todoOf("SUMMARY:folded due\r\nDUE:20261105\r\n T080000Z\r\n"), false},
      {todoOf("SUMMARY:moved\r\nRECURRENCE-ID:20261105T080000Z\r\n"), false},
      {todoOf("SUMMARY:lower case\r\nSTATUS:completed\r\n"), false},
      {todoOf("SUMMARY:tab \\t escape\r\n"), false},
      {todoOf("SUMMARY:  blanks around  \r\n"), false},
      {todoOf("SUMMARY:words\r\nPRIORITY:high\r\n"), false},
      {todoOf("SUMMARY:no such day\r\nDUE;VALUE=DATE:20261340\r\n"), false},
      {todoOf("SUMMARY:past libical's years\r\nDUE;VALUE=DATE:30010101\r\n"), false},
      {todoOf("SUMMARY:past libical's years\r\nDUE:30010101T000000Z\r\n"), false},
      {todoOf("SUMMARY:quoted\r\nDUE;TZID=\"Europe/Berlin\":20261105T080000\r\n"), false},
      {todoOf("SUMMARY:date with a zone\r\nDUE;TZID=Europe/Berlin;VALUE=DATE:20261105\r\n"), false},
      {todoOf("SUMMARY:blank line\r\n\r\n"), false},
      {todoOf("SUMMARY:bad completion\r\nCOMPLETED:yesterday\r\n"), false},
      {todoOf(std::string("SUMMARY:nul\0hidden\r\n", 21)), false},
      {"BEGIN:VTODO\r\nSUMMARY:no calendar\r\nEND:VTODO\r\n", false},
      {calendarOf("BEGIN:VEVENT\r\nSUMMARY:event\r\nBEGIN:VTODO\r\nSUMMARY:inside an event\r\n"
                  "END:VTODO\r\nEND:VEVENT\r\n"),
       false},
      {todoOf("SUMMARY:lower-case parameter\r\nDUE;value=date:20261104\r\n"), false},
      {todoOf("SUMMARY:lower-case zulu\r\nDUE:20261105T080000z\r\n"), false},
      {todoOf(
           "SUMMARY:zoned date-time\r\nDUE;VALUE=DATE-TIME;TZID=Europe/Berlin:20261105T080000\r\n"
           "STATUS:NEEDS-ACTION\r\n"),
       true},
      {todoOf("SUMMARY:unfinished\r\n").substr(0, 80), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scanReminderItems(c.text).has_value(), c.quick);
    // Alone, a reader never finds libical's zones busy.
    bool zonesBusy = false;
    const auto withoutWaiting = scanReminderItems(c.text, ZoneTurn::skipIfBusy, &zonesBusy);
    EXPECT_EQ(withoutWaiting.has_value(), c.quick);
    EXPECT_FALSE(zonesBusy);
    EXPECT_EQ(described(readReminderItems(c.text, ReminderReading::fastest)),
              described(readReminderItems(c.text, ReminderReading::libicalOnly)));
  }
}

// A due in the machine's own zone is read with the C library's reading of the zone where libical
// is sure to read it alike; and it must then be libical's reading, on every kind of day: in
// summer and winter, beside the changes, in zones whose summer is the other half of the year,
// whose summer offset is lower than their winter one, that stopped changing, or that never did,
// over years where libical's rules stray from the zone file.
TEST(ReminderReading, OwnZoneReadingIsLibicals) {
  constexpr long long kHour = 3600;
  for (const char* name :
       {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Europe/Dublin",
        "America/Sao_Paulo", "Asia/Kolkata", "Pacific/Chatham", "Australia/Lord_Howe",
        "Africa/Casablanca", "America/Santiago", "Asia/Tehran", "Europe/Moscow"}) {
    SCOPED_TRACE(name);
    setenv("TZ", name, 1);
    tzset();
    icaltimezone* const zone = icaltimezone_get_builtin_timezone(name);
    ASSERT_NE(zone, nullptr);
    const LocalZoneReading reading(icaltimezone_get_component(zone), name);
    const auto compare = [&](std::time_t at) {
      std::tm fields{};
      gmtime_r(&at, &fields);  // any wall time: UTC fields stand for one
      const LocalTime wall{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                           fields.tm_hour,        fields.tm_min,     fields.tm_sec};
      const auto quick = reading.instantOf(wall);
      if (!quick) {
        return;
      }
      icaltimetype time = icaltime_null_time();
      time.year = wall.year;
      time.month = wall.month;
      time.day = wall.day;
      time.hour = wall.hour;
      time.minute = wall.minute;
      time.second = wall.second;
      ASSERT_EQ(secondsOf(*quick), icaltime_as_timet_with_zone(time, zone))
          << wall.year << "-" << wall.month << "-" << wall.day << " " << wall.hour << ":"
          << wall.minute;
    };
    // Every few hours from 1970 to 2037, on every hour of the day in turn, and every quarter of
    // an hour on the days beside each change.
    const std::time_t first = 0;
    const std::time_t last = 2145916800;  // 2038-01-01
    for (std::time_t at = first; at < last; at += 7 * kHour + 13 * 60) {
      compare(at);
    }
    std::tm before{};
    for (std::time_t at = first; at < last; at += kHour) {
      std::tm now{};
      localtime_r(&at, &now);
      if (at != first && now.tm_gmtoff != before.tm_gmtoff) {
        for (std::time_t near = at + now.tm_gmtoff - 24 * kHour;
             near < at + now.tm_gmtoff + 24 * kHour; near += 15 * 60) {
          compare(near);
        }
      }
      before = now;
    }
  }
}

// The quick reading is taken in the years a listing meets, on ordinary days, and not for
// times the zone skips or repeats or years past what the zone file spells out.
TEST(ReminderReading, OwnZoneReadingCoversTheCommonCase) {
  const struct {
    const char* zone;
    LocalTime wall;
    std::optional<long long> seconds;
  } cases[] = {
      {"Europe/Berlin", {2027, 5, 5, 9, 0, 0}, 1809500400},
      {"Europe/Berlin", {2027, 12, 24, 18, 30, 0}, 1829669400},
      {"Europe/Berlin", {2027, 3, 28, 3, 0, 0}, 1806195600},   // just after the skipped hour
      {"Europe/Berlin", {2027, 10, 31, 3, 0, 0}, 1824948000},  // just after the repeated one
      {"Europe/Berlin", {2027, 3, 28, 2, 30, 0}, std::nullopt},
      {"Europe/Berlin", {2027, 10, 31, 2, 30, 0}, std::nullopt},
      {"Europe/Berlin", {2040, 7, 1, 12, 0, 0}, std::nullopt},
      {"Europe/Berlin", {1969, 7, 1, 12, 0, 0}, std::nullopt},
      {"America/New_York", {2026, 11, 1, 12, 0, 0}, 1793552400},
      {"Australia/Sydney", {2027, 1, 10, 8, 0, 0}, 1799528400},
      {"America/Sao_Paulo", {2027, 1, 10, 8, 0, 0}, 1799578800},
      {"Asia/Kolkata", {2027, 1, 10, 8, 0, 0}, 1799548200},
      {"America/Sao_Paulo", {2014, 6, 1, 12, 0, 0}, std::nullopt},  // libical's rules stray
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.wall.year) + "-" +
                 std::to_string(c.wall.month) + "-" + std::to_string(c.wall.day) + " " +
                 std::to_string(c.wall.hour));
    setenv("TZ", c.zone, 1);
    tzset();
    const LocalZoneReading reading(
        icaltimezone_get_component(icaltimezone_get_builtin_timezone(c.zone)), c.zone);
    const auto instant = reading.instantOf(c.wall);
    ASSERT_EQ(instant.has_value(), c.seconds.has_value());
    if (instant) {
      EXPECT_EQ(secondsOf(*instant), *c.seconds);
    }
  }
}

}  // namespace

}  // namespace calendar_bridge
