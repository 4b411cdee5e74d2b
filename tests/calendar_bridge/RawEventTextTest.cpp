// The parser is spared what listing never reads; what is listed must not change.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "calendar_bridge/EventOccurrences.h"
#include "calendar_bridge/RawEventText.h"
#include "tests/calendar_bridge/DateText.h"

namespace calendar_bridge {

namespace {

struct Listed {
  long long start;
  long long end;
  std::string title;
  std::string location;
  bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& listed) {
  return out << listed.start << "-" << listed.end << " " << listed.title << " @" << listed.location;
}

std::vector<Listed> listed(const std::string& text, Instant from, Instant to) {
  std::vector<EventOccurrence> found;
  appendOccurrences(text, from, to, found);
  std::vector<Listed> result;
  for (const EventOccurrence& occurrence : found) {
    result.push_back({secondsOf(occurrence.start), secondsOf(occurrence.end), occurrence.title,
                      occurrence.location.value_or("")});
  }
  return result;
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\r\n";
  }
  return text;
}

// A weekly series in a zone defined in the file, one week excluded and one moved, then a
// single event; `calendarExtra` goes after the calendar's BEGIN, `eventExtra` into the series.
std::string calendarText(const std::string& calendarExtra, const std::string& eventExtra) {
  return crlf({"BEGIN:VCALENDAR"}) + calendarExtra +
         crlf({"BEGIN:VTIMEZONE",
               "TZID:Europe/Berlin",
               "BEGIN:STANDARD",
               "DTSTART:19701025T030000",
               "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU",
               "TZOFFSETFROM:+0200",
               "TZOFFSETTO:+0100",
               "END:STANDARD",
               "BEGIN:DAYLIGHT",
               "DTSTART:19700329T020000",
               "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
               "TZOFFSETFROM:+0100",
               "TZOFFSETTO:+0200",
               "END:DAYLIGHT",
               "END:VTIMEZONE",
               "BEGIN:VEVENT",
               "UID:series",
               "DTSTART;TZID=Europe/Berlin:20260914T090000",
               "DTEND;TZID=Europe/Berlin:20260914T093000",
               "RRULE:FREQ=WEEKLY;UNTIL=20261201",
               "EXDATE;TZID=Europe/Berlin:20261019T090000",
               "LOCATION;ALTREP=\"http://rooms.example/a:b\":Room 4\\, east",
               "SUMMARY:Stand-up"}) +
         eventExtra +
         crlf({"END:VEVENT", "BEGIN:VEVENT", "UID:series",
               "RECURRENCE-ID;TZID=Europe/Berlin:20261026T090000",
               "DTSTART;TZID=Europe/Berlin:20261027T140000", "DURATION:PT1H", "END:VEVENT",
               "BEGIN:VEVENT", "UID:single", "DTSTART;VALUE=DATE:20261030",
               "summary:Lower-case names are names too", "END:VEVENT", "END:VCALENDAR"});
}

TEST(RawEventText, WhatListingNeverReadsChangesNothing) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  const Instant from = at("2026-10-10T00:00:00Z"), to = at("2026-11-10T00:00:00Z");
  const std::vector<Listed> plain = listed(calendarText("", ""), from, to);
  ASSERT_EQ(plain.size(), 5u);
  EXPECT_EQ(plain[0].title, "Stand-up");
  EXPECT_EQ(plain[0].location, "Room 4, east");
  EXPECT_EQ(plain[1].title, "Stand-up");  // the moved week keeps the series' title
  EXPECT_EQ(plain[1].end - plain[1].start, 3600);
  EXPECT_EQ(plain[2].title, "Lower-case names are names too");

  struct Extra {
    const char* what;
    std::string calendar;
    std::string event;
  };
  const Extra extras[] = {
      {"calendar properties",
       crlf({"VERSION:2.0", "PRODID:-//Test//EN", "METHOD:PUBLISH", "X-WR-TIMEZONE:Asia/Tokyo"}),
       ""},
      {"event properties", "",
       crlf({"DTSTAMP:20260101T000000Z", "SEQUENCE:3", "CATEGORIES:A,B",
             "X-MICROSOFT-CDO-BUSYSTATUS:BUSY", "ATTACH;ENCODING=BASE64;VALUE=BINARY:QUJD"})},
      // Continuation lines that look like properties belong to the property they continue.
      {"folded description", "",
       crlf({"DESCRIPTION:first line", " SUMMARY:not the title", "\tDTSTART:20261101T000000Z"})},
      {"alarm with a start", "",
       crlf({"BEGIN:VALARM", "ACTION:DISPLAY", "TRIGGER:-PT5M", "DTSTART:20261101T000000Z",
             "SUMMARY:not the title", "END:VALARM"})},
      {"to-do beside the events",
       crlf(
           {"BEGIN:VTODO", "UID:todo", "DTSTART:20261020T100000Z", "SUMMARY:a to-do", "END:VTODO"}),
       ""},
      {"broken lines", crlf({"no colon here", "X-EMPTY:"}), crlf({"X-BROKEN;=:"})},
  };
  for (const Extra& extra : extras) {
    SCOPED_TRACE(extra.what);
    EXPECT_EQ(listed(calendarText(extra.calendar, extra.event), from, to), plain);
  }
}

TEST(RawEventText, TextForWindowKeepsOnlyWhatIsRead) {
  const std::string_view read[] = {"DTSTART", "SUMMARY", "UID"};
  const std::string text = calendarText(crlf({"VERSION:2.0"}), crlf({"DTSTAMP:20260101T000000Z"}));
  const std::string kept =
      textForWindow(text, at("2026-10-10T00:00:00Z"), at("2026-11-10T00:00:00Z"), read);
  for (const char* gone : {"VERSION", "DTSTAMP", "VTIMEZONE", "RRULE", "LOCATION", "DTEND"}) {
    EXPECT_EQ(kept.find(gone), std::string::npos) << gone << " in\n" << kept;
  }
  EXPECT_NE(kept.find("DTSTART;TZID=Europe/Berlin:20260914T090000\r\n"), std::string::npos);
  EXPECT_NE(kept.find("summary:Lower-case"), std::string::npos);
  // A text that ends inside an event is left whole apart from known zones.
  const std::string unfinished = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:u\r\nX-A:1\r\n";
  EXPECT_EQ(textForWindow(unfinished, at("2026-10-10T00:00:00Z"), at("2026-11-10T00:00:00Z"), read),
            unfinished);
}

}  // namespace

}  // namespace calendar_bridge
