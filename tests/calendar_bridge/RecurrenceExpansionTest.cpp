#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "calendar_bridge/EventOccurrences.h"
#include "calendar_bridge/RawEventText.h"
#include "calendar_bridge/RecurrenceRule.h"
#include "tests/calendar_bridge/DateText.h"

namespace calendar_bridge {

namespace {

std::string item(const std::string& start, const std::string& rule,
                 const std::vector<std::string>& extra = {}) {
  std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nUID:r\r\n"
      "DTSTAMP:20100101T000000Z\r\nDTSTART" +
      start + "\r\nDURATION:PT45M\r\nRRULE:" + rule + "\r\n";
  for (const std::string& line : extra) {
    text += line + "\r\n";
  }
  return text + "SUMMARY:r\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

std::vector<long long> startsIn(const std::string& text, Instant from, Instant to) {
  std::vector<EventOccurrence> occurrences;
  appendOccurrences(text, from, to, occurrences);
  std::vector<long long> starts;
  for (const auto& occurrence : occurrences) {
    starts.push_back(secondsOf(occurrence.start));
  }
  return starts;
}

// Series that began long before the window skip ahead instead of walking every occurrence; the
// occurrences found must equal those of a walk from the series' start.
TEST(RecurrenceExpansion, SkippingAheadFindsTheSameOccurrences) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const std::string starts[] = {";TZID=Europe/Berlin:20110131T093000", ":20110131T093000",
                                ":20110131T093000Z", ";VALUE=DATE:20110131",
                                ";TZID=America/New_York:20120229T233000"};
  const std::string rules[] = {
      "FREQ=DAILY",
      "FREQ=DAILY;INTERVAL=3",
      "FREQ=WEEKLY",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR",
      "FREQ=WEEKLY;INTERVAL=5;BYDAY=SU;WKST=SU",
      "FREQ=MONTHLY",
      "FREQ=MONTHLY;INTERVAL=5",
      "FREQ=MONTHLY;BYDAY=-1FR",
      "FREQ=MONTHLY;BYDAY=MO,TU;BYSETPOS=2",
      "FREQ=MONTHLY;BYMONTHDAY=31,-5",
      "FREQ=YEARLY",
      "FREQ=YEARLY;INTERVAL=3;BYMONTH=2,11;BYDAY=1TH",
      "FREQ=YEARLY;BYWEEKNO=44;BYDAY=MO",
      "FREQ=YEARLY;BYYEARDAY=300,-1",
      "FREQ=DAILY;UNTIL=20261103T120000Z",
      "FREQ=WEEKLY;BYDAY=TH;UNTIL=20270101",
      "FREQ=HOURLY;INTERVAL=7",
      "FREQ=MINUTELY;INTERVAL=250",
      "FREQ=HOURLY;BYDAY=MO;BYHOUR=9,17",
      "FREQ=HOURLY;INTERVAL=7;BYMINUTE=0,30",
      "FREQ=MINUTELY;INTERVAL=90;BYDAY=SA",
      // Without BY parts every period is one occurrence, so COUNT can be skipped too.
      "FREQ=HOURLY;INTERVAL=5;COUNT=30000",
      "FREQ=MINUTELY;INTERVAL=250;COUNT=40000",
  };
  // Windows near and across the change to winter time, and far in the future.
  const std::pair<const char*, const char*> windows[] = {
      {"2026-10-01T00:00:00Z", "2026-12-31T00:00:00Z"},
      {"2026-10-24T12:00:00+02:00", "2026-10-26T00:00:00Z"},
      {"2034-01-15T00:00:00Z", "2034-03-01T00:00:00Z"},
  };
  for (const std::string& start : starts) {
    for (const std::string& rule : rules) {
      const std::string text = item(start, rule, {"EXDATE:20261102T083000Z"});
      for (const auto& [from, to] : windows) {
        SCOPED_TRACE(start + " " + rule + " " + from);
        const Instant windowStart = at(from), windowEnd = at(to);
        std::vector<long long> walked;
        for (long long s : startsIn(text, at("2011-01-01T00:00:00Z"), windowEnd)) {
          // Occurrences of 45 minutes that overlap the window.
          if (s + 45 * 60 > secondsOf(windowStart)) {
            walked.push_back(s);
          }
        }
        EXPECT_EQ(startsIn(text, windowStart, windowEnd), walked);
      }
    }
  }
}

// A bare series: every occurrence lasts no time, so it counts exactly when it starts inside.
std::string bareSeries(const std::string& start, const std::string& rule) {
  return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:b\r\nDTSTART" + start + "\r\nRRULE:" + rule +
         "\r\nSUMMARY:b\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// libical looks for a rule's next occurrence step by step in the rule's finest unit, to the year
// 2582 when there is none; such a rule has no occurrence but its start, and the listing ends.
TEST(RecurrenceExpansion, RulesThatNeverOccurEndTheirWalk) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  for (const char* frequency : {"SECONDLY", "MINUTELY", "HOURLY", "DAILY"}) {
    for (const char* count : {"", ";COUNT=5"}) {
      const std::string rule =
          std::string("FREQ=") + frequency + ";BYMONTH=2;BYMONTHDAY=30" + count;
      SCOPED_TRACE(rule);
      // Begun in the window, and years before it.
      EXPECT_EQ(startsIn(bareSeries(":20261201T100000Z", rule), at("2026-12-01T00:00:00Z"),
                         at("2027-03-02T00:00:00Z")),
                std::vector<long long>{1796119200});
      EXPECT_TRUE(startsIn(bareSeries(";TZID=Europe/Berlin:20150101T100000", rule),
                           at("2026-12-01T00:00:00Z"), at("2027-03-02T00:00:00Z"))
                      .empty());
    }
  }
}

// Series of seconds and minutes are counted whole, however far their COUNT or UNTIL lies.
TEST(RecurrenceExpansion, FrequentSeriesAreCountedExactly) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const struct {
    std::string rule;
    const char* from;
    const char* to;
    size_t count;
  } cases[] = {
      {"FREQ=SECONDLY;COUNT=1000000000", "2026-12-14T00:00:00Z", "2026-12-15T00:00:00Z", 86400},
      // The fourteenth day's last second is the last occurrence.
      {"FREQ=SECONDLY;COUNT=1209600", "2026-12-14T12:00:00Z", "2026-12-15T12:00:00Z", 43200},
      {"FREQ=SECONDLY;INTERVAL=7;UNTIL=99991231T235959Z", "2026-12-14T00:00:00Z",
       "2026-12-15T00:00:00Z", 12342},
      {"FREQ=MINUTELY;UNTIL=99991231T235959Z", "2026-12-14T00:00:00Z", "2026-12-21T00:00:00Z",
       10080},
      {"FREQ=MINUTELY;COUNT=1000000000", "2027-12-14T00:00:00Z", "2028-02-14T00:00:00Z", 89280},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule + " " + c.from);
    EXPECT_EQ(startsIn(bareSeries(":20261201T000000Z", c.rule), at(c.from), at(c.to)).size(),
              c.count);
  }
  // More than a listing can hold is said, not cut.
  EXPECT_THROW(startsIn(bareSeries(":20261201T000000Z", "FREQ=SECONDLY"),
                        at("2026-12-14T00:00:00Z"), at("2026-12-21T00:00:00Z")),
               TooManyOccurrences);
}

TEST(RecurrenceExpansion, CountLimitsTheSeries) {
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string text = item(":20260101T100000Z", "FREQ=DAILY;COUNT=10");
  EXPECT_EQ(startsIn(text, at("2026-01-05T00:00:00Z"), at("2026-02-01T00:00:00Z")).size(), 6u);
}

TEST(RecurrenceExpansion, QuickScanNeverSkipsAnOverlappingEvent) {
  setenv("TZ", "Pacific/Kiritimati", 1);
  tzset();
  // A zone fourteen hours ahead: the event's wall day differs from its UTC day.
  const std::string text =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:k\r\nDTSTART;TZID=Pacific/Kiritimati:20261106T"
      "010000\r\nDTEND;TZID=Pacific/Kiritimati:20261106T020000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  const Instant from = at("2026-11-05T11:00:00Z"), to = at("2026-11-05T11:30:00Z");
  EXPECT_TRUE(mayHaveOccurrencesIn(text, from, to));
  EXPECT_EQ(startsIn(text, from, to).size(), 1u);
  EXPECT_FALSE(mayHaveOccurrencesIn(text, at("2026-12-01T00:00:00Z"), at("2026-12-02T00:00:00Z")));
  // Anything that repeats or is folded is always parsed.
  EXPECT_TRUE(mayHaveOccurrencesIn(item(":20100101T000000Z", "FREQ=DAILY"),
                                   at("2026-12-01T00:00:00Z"), at("2026-12-02T00:00:00Z")));
}

// A calendar exported whole keeps every event in one file; only the events near the window are
// parsed, and what is listed must be what the same events list as separate files.
TEST(RecurrenceExpansion, OneTextOfManyEventsListsWhatSeparateTextsList) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  struct Event {
    std::string uid;  // the files the events go to when kept apart
    std::string body;
  };
  const Event events[] = {
      {"far", "UID:far\r\nDTSTART:20200105T100000Z\r\nDTEND:20200105T110000Z\r\nSUMMARY:far"},
      {"inside", "UID:inside\r\nDTSTART:20261110T090000Z\r\nSUMMARY:inside"},
      {"series",
       "UID:series\r\nDTSTART;TZID=Europe/Berlin:20150105T100000\r\nDURATION:PT1H\r\n"
       "RRULE:FREQ=WEEKLY\r\nSUMMARY:series"},
      {"far2", "DTSTART;VALUE=DATE:20210301\r\nSUMMARY:far without a uid"},
      // The series' Monday in the window moved to Wednesday afternoon.
      {"series",
       "UID:series\r\nRECURRENCE-ID;TZID=Europe/Berlin:20261109T100000\r\n"
       "DTSTART;TZID=Europe/Berlin:20261111T150000\r\nSUMMARY:series moved"},
      // A single event far from the window, moved into it; the move keeps the title.
      {"moved-in", "UID:moved-in\r\nDTSTART:20200101T080000Z\r\nSUMMARY:moved in"},
      {"moved-in", "UID:moved-in\r\nRECURRENCE-ID:20200101T080000Z\r\nDTSTART:20261112T080000Z"},
      // A single event in the window, moved out of it.
      {"moved-out", "UID:moved-out\r\nDTSTART:20261112T120000Z\r\nSUMMARY:moved out"},
      {"moved-out",
       "UID:moved-out\r\nRECURRENCE-ID:20261112T120000Z\r\nDTSTART:20200312T120000Z\r\n"
       "SUMMARY:moved out"},
      // A folded UID with an escape still ties the rescheduled occurrence to its series.
      {"folded", "UID:fol\r\n ded\\,1\r\nDTSTART:20190101T080000Z\r\nSUMMARY:folded"},
      {"folded", "UID:folded\\,1\r\nRECURRENCE-ID:20190101T080000Z\r\nDTSTART:20261113T080000Z"},
      // The alarm's own UID is not the event's.
      {"alarmed",
       "UID:alarmed\r\nDTSTART:20261114T080000Z\r\nSUMMARY:alarmed\r\nBEGIN:VALARM\r\n"
       "UID:far\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nEND:VALARM"},
  };
  const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n";
  const std::string tail = "END:VCALENDAR\r\n";
  auto vevent = [](const Event& event) {
    return "BEGIN:VEVENT\r\nDTSTAMP:20100101T000000Z\r\n" + event.body + "\r\nEND:VEVENT\r\n";
  };
  std::string whole = head;
  std::map<std::string, std::string> apart;
  for (const Event& event : events) {
    whole += vevent(event);
    apart[event.uid] += vevent(event);
  }
  whole += tail;

  const Instant from = at("2026-11-08T00:00:00Z"), to = at("2026-11-15T00:00:00Z");
  auto listed = [&](const std::vector<std::string>& texts) {
    std::vector<EventOccurrence> found;
    for (const std::string& text : texts) {
      appendOccurrences(text, from, to, found);
    }
    std::vector<std::pair<long long, std::string>> starts;
    for (const EventOccurrence& occurrence : found) {
      starts.emplace_back(secondsOf(occurrence.start), occurrence.title);
    }
    std::sort(starts.begin(), starts.end());
    return starts;
  };
  std::vector<std::string> separate;
  for (const auto& [uid, text] : apart) {
    separate.push_back(head + text + tail);
  }
  const auto fromOneText = listed({whole});
  EXPECT_EQ(fromOneText, listed(separate));
  std::vector<std::string> titles;
  for (const auto& [start, title] : fromOneText) {
    titles.push_back(title);
  }
  EXPECT_EQ(titles,
            (std::vector<std::string>{"inside", "series moved", "moved in", "folded", "alarmed"}));
}

}  // namespace

namespace {

std::vector<long long> ruleStarts(const std::string& rule, const ZonedTime& dtstart,
                                  Instant notBefore, Instant before, RuleExpansion expansion) {
  std::vector<RuleStart> found;
  appendRuleStarts(icalrecurrencetype_from_string(rule.c_str()), dtstart, notBefore, before, found,
                   expansion);
  std::vector<long long> starts;
  for (const RuleStart& start : found) {
    EXPECT_EQ(start.instant, instantOf(start.wall, dtstart.zone));
    if (start.instant >= notBefore) {
      starts.push_back(secondsOf(start.instant));
    }
  }
  return starts;
}

// Daily, weekly and monthly rules are stepped through without libical's iterator; they must give
// what the iterator gives.
TEST(RecurrenceExpansion, SimpleRulesMatchLibical) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  icaltimezone* berlin = icaltimezone_get_builtin_timezone("Europe/Berlin");
  icaltimezone* newYork = icaltimezone_get_builtin_timezone("America/New_York");
  ASSERT_NE(berlin, nullptr);
  ASSERT_NE(newYork, nullptr);
  const auto zoned = [](const char* text, icaltimezone* zone) {
    icaltimetype time = icaltime_from_string(text);
    if (zone != nullptr && !time.is_date && !icaltime_is_utc(time)) {
      time.zone = zone;
    }
    return ZonedTime{time, icaltime_is_utc(time) ? icaltimezone_get_utc_timezone() : zone};
  };
  const ZonedTime starts[] = {
      zoned("20250301T013000", berlin),    // an hour before summer time skips one
      zoned("20260110T233000", newYork),   // Sunday evening, across Berlin's day boundary
      zoned("20240229T120000", nullptr),   // floating, a leap day
      zoned("20240229T120000Z", nullptr),  // UTC
      zoned("20251231", nullptr),          // a date
      zoned("20240131T083000", berlin),    // a day that some months lack
  };
  const std::string rules[] = {
      "FREQ=DAILY",
      "FREQ=DAILY;INTERVAL=4",
      "FREQ=DAILY;UNTIL=20261027T000000Z",
      "FREQ=DAILY;UNTIL=20261027",
      "FREQ=DAILY;UNTIL=20261027T013000",
      "FREQ=WEEKLY",
      "FREQ=WEEKLY;INTERVAL=3",
      "FREQ=WEEKLY;BYDAY=MO,WE,FR",
      "FREQ=WEEKLY;BYDAY=SU,SA;INTERVAL=2",
      "FREQ=WEEKLY;BYDAY=TU,SU;INTERVAL=2;WKST=SU",
      "FREQ=WEEKLY;BYDAY=TU,SU;INTERVAL=2;WKST=WE",
      "FREQ=WEEKLY;BYDAY=TH;UNTIL=20261105T235959Z",
      "FREQ=MONTHLY",
      "FREQ=MONTHLY;INTERVAL=5",
      "FREQ=MONTHLY;BYDAY=1TU",
      "FREQ=MONTHLY;BYDAY=-1FR,2MO;INTERVAL=2",
      "FREQ=MONTHLY;BYDAY=TU,TH",
      "FREQ=MONTHLY;BYDAY=5SU,-5WE",
      "FREQ=MONTHLY;BYDAY=4SU;UNTIL=20261027T000000Z",
      "FREQ=MONTHLY;BYDAY=-2SA;INTERVAL=3;UNTIL=20261027",
  };
  const std::pair<const char*, const char*> windows[] = {
      {"2024-01-01T00:00:00Z", "2024-06-01T00:00:00Z"},
      {"2026-10-20T00:00:00Z", "2026-11-20T00:00:00Z"},
      {"2026-03-25T00:00:00Z", "2026-04-05T00:00:00Z"},
  };
  for (const ZonedTime& start : starts) {
    for (const std::string& rule : rules) {
      for (const auto& [from, to] : windows) {
        SCOPED_TRACE(std::string(icaltime_as_ical_string(start.time)) + " " + rule + " " + from);
        EXPECT_EQ(ruleStarts(rule, start, at(from), at(to), RuleExpansion::fastest),
                  ruleStarts(rule, start, at(from), at(to), RuleExpansion::libicalOnly));
      }
    }
  }
}

}  // namespace

}  // namespace calendar_bridge
