/*
 * Checks the answers of "calendar.list" end to end: a test writes iCalendar items into collection
 * folders, sends a request through the fixture's ask and compares the JSON that comes back. The
 * fixture class adds one collection, "Work", before a test body runs, and the bodies fill it with
 * events chosen to lie just inside or just outside a time window. Local times and the expected
 * offsets are those of Berlin, +02:00 until 25 October 2026 and +01:00 after it. Error answers are
 * compared as whole objects, so an extra key fails the test as well.
 */
#include <chrono>
#include <ctime>

#include "BridgeFixture.h"

namespace calendar_bridge {

namespace fs = std::filesystem;

namespace {

// Formats an instant as an iCalendar UTC time in whole seconds, such as 20261105T133000Z. The
// trailing Z ties the text to UTC, so an event built from it means the same instant whatever zone
// the reader uses.
std::string utcStamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &fields);
  return text;
}

// The start and end are inserted as given, so they must already be complete iCalendar times, as
// utcStamp makes them. The uid doubles as the summary, which lets a test recognise an event by its
// title.
std::vector<std::string> utcEvent(const std::string& uid, const std::string& start,
                                  const std::string& end) {
  return {"BEGIN:VEVENT",     "UID:" + uid,   "DTSTAMP:20260101T000000Z",
          "DTSTART:" + start, "DTEND:" + end, "SUMMARY:" + uid,
          "END:VEVENT"};
}

// Keeps the order of the answer, so comparing the result with a list checks the sorting as well as
// the selection. The answer must hold an "events" array whose titles are strings; a title of
// another type makes the conversion throw.
std::vector<std::string> titles(const nlohmann::json& answer) {
  std::vector<std::string> result;
  for (const auto& event : answer["events"]) {
    result.push_back(event["title"]);
  }
  return result;
}

class CalendarListTest : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    work = addCollection(calendars, "work", "Work");
  }
  fs::path work;
};

// The times are relative to the clock because the default window is too. "past" ended two hours
// ago and "running" has an hour left, so the moments that pass between taking now and asking
// cannot move either across the window's start.
TEST_F(CalendarListTest, WithoutInputTheWindowIsTheNextSevenDays) {
  const auto now = std::chrono::system_clock::now();
  using std::chrono::hours;
  writeItem(work / "past.ics",
            utcEvent("past", utcStamp(now - hours{3}), utcStamp(now - hours{2})));
  writeItem(work / "running.ics",
            utcEvent("running", utcStamp(now - hours{1}), utcStamp(now + hours{1})));
  // Starts 144 hours from now, a day before the window closes.
  writeItem(work / "soon.ics",
            utcEvent("soon", utcStamp(now + hours{24 * 6}), utcStamp(now + hours{24 * 6 + 1})));
  // Starts 169 hours from now, an hour beyond the 168 hours of seven days.
  writeItem(work / "later.ics", utcEvent("later", utcStamp(now + hours{24 * 7 + 1}),
                                         utcStamp(now + hours{24 * 7 + 2})));
  const auto answer = ask("calendar.list");
  EXPECT_EQ(titles(answer), (std::vector<std::string>{"running", "soon"})) << answer;
  EXPECT_EQ(answer["total"], 2);
  EXPECT_EQ(answer["timeZone"], "Europe/Berlin");
}

// The cases pin down a half-open window: an event is listed if it starts before "to" and ends
// after "from". With only "from" 2026-11-01 the window closes at midnight on 8 November, so
// nov7-23h is in and nov8-0h, which starts at that very moment, is out. At the other end oct31-23h
// is out because it ends exactly at "from".
TEST_F(CalendarListTest, WindowEdges) {
  // Events of one hour; the window of a case lists those that overlap it.
  writeItem(work / "a.ics",
            timedEvent("oct31-23h", "oct31-23h", "20261031T230000", "20261101T000000"));
  writeItem(work / "b.ics", timedEvent("nov1-0h", "nov1-0h", "20261101T000000", "20261101T010000"));
  writeItem(work / "c.ics",
            timedEvent("nov7-23h", "nov7-23h", "20261107T230000", "20261108T000000"));
  writeItem(work / "d.ics", timedEvent("nov8-0h", "nov8-0h", "20261108T000000", "20261108T010000"));
  writeItem(work / "e.ics",
            timedEvent("nov1-9h30", "nov1-9h30", "20261101T093000", "20261101T103000"));
  // In the last case 22:30:00.500Z is half a second past 23:30 in Berlin, inside oct31-23h, and
  // the window ends at midnight, just as nov1-0h begins. The fraction has to be accepted, not
  // refused as a malformed date.
  const struct {
    // nlohmann::json turns a brace list into an object when its elements are pairs that begin with
    // a string, so these inputs become objects with "from" and "to" as keys.
    nlohmann::json input;
    std::vector<std::string> titles;
  } cases[] = {
      // Only "from": seven days from it, whether in the past or the future.
      {{{"from", "2026-11-01"}}, {"nov1-0h", "nov1-9h30", "nov7-23h"}},
      // Date-only "to" ends at that local midnight.
      {{{"from", "2026-11-01"}, {"to", "2026-11-02"}}, {"nov1-0h", "nov1-9h30"}},
      // An event still running at the window's start counts; one ending there does not.
      {{{"from", "2026-11-01T09:45"}, {"to", "2026-11-01T10:00"}}, {"nov1-9h30"}},
      {{{"from", "2026-11-01T10:30"}, {"to", "2026-11-01T11:00"}}, {}},
      // Offsets: 23:00Z on Oct 31 is midnight in Berlin.
      {{{"from", "2026-10-31T23:00:00Z"}, {"to", "2026-10-31T23:30:00Z"}}, {"nov1-0h"}},
      {{{"from", "2026-10-31T22:30:00.500Z"}, {"to", "2026-10-31T23:00:00Z"}}, {"oct31-23h"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    const auto answer = ask("calendar.list", c.input);
    EXPECT_EQ(titles(answer), c.titles) << answer;
    // Holds because these windows list far fewer than the 100 events at which a listing is cut;
    // beyond that the total exceeds the number of titles.
    EXPECT_EQ(answer["total"], c.titles.size());
  }
}

// No item is written here, so an accepted window shows as a total of 0 and a refused one as an
// error. The limit is measured in elapsed time: from 1 November to 1 February is 30 + 31 + 31 = 92
// days, which passes, while one second or one millisecond more does not. In the first case "from"
// is absent and the window starts at the present, long after 2020.
TEST_F(CalendarListTest, WindowMessages) {
  const std::string afterFrom = "to must be after from.";
  const std::string tooLong = "Ask for 92 days or fewer at a time.";
  const struct {
    nlohmann::json input;
    // Without a value the window must be accepted.
    std::optional<std::string> error;
  } cases[] = {
      {{{"to", "2020-01-01"}}, afterFrom},
      {{{"from", "2026-11-05T10:00"}, {"to", "2026-11-05T10:00"}}, afterFrom},
      {{{"from", "2026-11-05T10:00"}, {"to", "2026-11-05T09:59"}}, afterFrom},
      {{{"from", "2026-11-01T00:00:00Z"}, {"to", "2027-02-01T00:00:00Z"}}, std::nullopt},
      {{{"from", "2026-11-01T00:00:00Z"}, {"to", "2027-02-01T00:00:01Z"}}, tooLong},
      {{{"from", "2026-11-01T00:00:00Z"}, {"to", "2027-02-01T00:00:00.001Z"}}, tooLong},
      // Across the change to winter time 92 calendar days are an hour longer than 92 days.
      {{{"from", "2026-10-01"}, {"to", "2027-01-01"}}, tooLong},
      {{{"from", "2026-10-01T01:00"}, {"to", "2027-01-01"}}, std::nullopt},
      // A date error comes before the window checks.
      {{{"from", "2026-11-05"}, {"to", "2020-01-01x"}},
       "to must look like 2026-11-05T14:30, with an offset if it isn't Mac time."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    const auto answer = ask("calendar.list", c.input);
    if (c.error) {
      EXPECT_EQ(answer, nlohmann::json({{"error", *c.error}}));
    } else {
      EXPECT_EQ(answer["total"], 0) << answer;
    }
  }
}

// COUNT=6 yields 15, 22 and 29 October and 5, 12 and 19 November. The excluded date still uses up
// one of the six, so no seventh meeting on 26 November takes its place. A RECURRENCE-ID names the
// original start of the occurrence it replaces, which is why the moved meeting carries 09:30 there
// and 11:00 in DTSTART. Four meetings remain.
TEST_F(CalendarListTest, RecurringEventAcrossDaylightSavingWithExceptionAndOverride) {
  // Thursdays 09:30 Berlin time; summer time ends on 25 October 2026. The 29 October meeting is
  // left out, the 5 November one moved to 11:00 with its own title, the 19 November one called
  // off.
  writeItem(work / "standup.ics", {"BEGIN:VEVENT",
                                   "UID:standup",
                                   "DTSTAMP:20260101T000000Z",
                                   "DTSTART;TZID=Europe/Berlin:20261015T093000",
                                   "DTEND;TZID=Europe/Berlin:20261015T100000",
                                   "RRULE:FREQ=WEEKLY;COUNT=6",
                                   "EXDATE;TZID=Europe/Berlin:20261029T093000",
                                   "SUMMARY:Standup",
                                   "LOCATION:Room 1",
                                   "END:VEVENT",
                                   "BEGIN:VEVENT",
                                   "UID:standup",
                                   "DTSTAMP:20260101T000000Z",
                                   "RECURRENCE-ID;TZID=Europe/Berlin:20261105T093000",
                                   "DTSTART;TZID=Europe/Berlin:20261105T110000",
                                   "DTEND;TZID=Europe/Berlin:20261105T113000",
                                   "SUMMARY:Standup (moved)",
                                   "END:VEVENT",
                                   "BEGIN:VEVENT",
                                   "UID:standup",
                                   "DTSTAMP:20260101T000000Z",
                                   "RECURRENCE-ID;TZID=Europe/Berlin:20261119T093000",
                                   "DTSTART;TZID=Europe/Berlin:20261119T093000",
                                   "DTEND;TZID=Europe/Berlin:20261119T100000",
                                   "STATUS:CANCELLED",
                                   "END:VEVENT"});
  const auto answer = ask("calendar.list", {{"from", "2026-10-01"}, {"to", "2026-12-01"}});
  // Rows are start, end and title. The clock time stays 09:30 while the offset goes from +02:00 to
  // +01:00, so the series has to be expanded in its own zone and not in steps of 168 hours. Rows
  // of three strings stay arrays; rows of two would turn the whole list into an object.
  const nlohmann::json expected = {
      {"2026-10-15T09:30:00+02:00", "2026-10-15T10:00:00+02:00", "Standup"},
      {"2026-10-22T09:30:00+02:00", "2026-10-22T10:00:00+02:00", "Standup"},
      {"2026-11-05T11:00:00+01:00", "2026-11-05T11:30:00+01:00", "Standup (moved)"},
      {"2026-11-12T09:30:00+01:00", "2026-11-12T10:00:00+01:00", "Standup"},
  };
  // Stops the test on a wrong count, because the loop below indexes the events by the expected
  // rows.
  ASSERT_EQ(answer["total"], expected.size()) << answer;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& event = answer["events"][i];
    EXPECT_EQ(event["start"], expected[i][0]);
    EXPECT_EQ(event["end"], expected[i][1]);
    EXPECT_EQ(event["title"], expected[i][2]);
    EXPECT_EQ(event["location"], "Room 1");  // the moved one keeps the series' location
    EXPECT_EQ(event["allDay"], false);
    EXPECT_EQ(event["calendar"], "Work");
  }
}

TEST_F(CalendarListTest, RepeatsFollowTheEventsOwnZoneAndOldSeriesStillExpand) {
  // 09:00 in New York every day since 2015: the United States leave summer time a week after
  // Europe, so the Berlin time of the meeting moves from 15:00 to 14:00 and back to 15:00.
  writeItem(work / "ny.ics", {"BEGIN:VEVENT", "UID:ny", "DTSTAMP:20150101T000000Z",
                              "DTSTART;TZID=America/New_York:20150105T090000",
                              "DTEND;TZID=America/New_York:20150105T093000", "RRULE:FREQ=DAILY",
                              "SUMMARY:NY", "END:VEVENT"});
  // Ten local days, 24 October up to but not including 3 November, with both clock changes inside.
  const auto answer = ask("calendar.list", {{"from", "2026-10-24"}, {"to", "2026-11-03"}});
  ASSERT_EQ(answer["total"], 10) << answer;
  // 09:00 in New York is 13:00 UTC in summer time and 14:00 UTC in winter time. On 25 October only
  // Berlin has changed, so 13:00 UTC reads 14:00+01:00; from 1 November 14:00 UTC reads
  // 15:00+01:00.
  const std::string starts[] = {"2026-10-24T15:00:00+02:00", "2026-10-25T14:00:00+01:00",
                                "2026-10-26T14:00:00+01:00", "2026-10-27T14:00:00+01:00",
                                "2026-10-28T14:00:00+01:00", "2026-10-29T14:00:00+01:00",
                                "2026-10-30T14:00:00+01:00", "2026-10-31T14:00:00+01:00",
                                "2026-11-01T15:00:00+01:00", "2026-11-02T15:00:00+01:00"};
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(answer["events"][i]["start"], starts[i]) << i;
  }
}

// Zones named outside the IANA database are read from the file's own VTIMEZONE.
TEST_F(CalendarListTest, ZoneDefinedOnlyInTheFile) {
  // The TZID must match the event's TZID parameter exactly, since that is the link between the
  // two. The rules start in 1601 and repeat yearly: -0400 applies from the second Sunday in March,
  // -0500 from the first Sunday in November.
  writeItem(work / "outlook.ics", {"BEGIN:VTIMEZONE",
                                   "TZID:Eastern Standard Time",
                                   "BEGIN:STANDARD",
                                   "DTSTART:16010101T020000",
                                   "TZOFFSETFROM:-0400",
                                   "TZOFFSETTO:-0500",
                                   "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11",
                                   "END:STANDARD",
                                   "BEGIN:DAYLIGHT",
                                   "DTSTART:16010101T020000",
                                   "TZOFFSETFROM:-0500",
                                   "TZOFFSETTO:-0400",
                                   "RRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3",
                                   "END:DAYLIGHT",
                                   "END:VTIMEZONE",
                                   "BEGIN:VEVENT",
                                   "UID:o",
                                   "DTSTAMP:20260101T000000Z",
                                   "DTSTART;TZID=Eastern Standard Time:20261030T090000",
                                   "DTEND;TZID=Eastern Standard Time:20261030T100000",
                                   "RRULE:FREQ=DAILY;COUNT=4",
                                   "SUMMARY:call",
                                   "END:VEVENT"});
  const auto answer = ask("calendar.list", {{"from", "2026-10-30"}, {"to", "2026-11-03"}});
  ASSERT_EQ(answer["total"], 4) << answer;
  // Summer time in New York ends on 1 November, a week after Berlin's.
  EXPECT_EQ(answer["events"][0]["start"], "2026-10-30T14:00:00+01:00");
  // The third of the four calls falls on the day of the change itself. The clocks go back at
  // 02:00, before the call, so 09:00 is already at -0500: 14:00 UTC, or 15:00 in Berlin.
  EXPECT_EQ(answer["events"][2]["start"], "2026-11-01T15:00:00+01:00");
  EXPECT_EQ(answer["events"][2]["end"], "2026-11-01T16:00:00+01:00");
}

TEST_F(CalendarListTest, RdatesFloatingTimesAndAllDayEvents) {
  // The two RDATE values differ in kind: the first has no zone and is read as local time, the
  // second ends in Z, so 08:00 UTC becomes 09:00 in Berlin. Both take their length of one hour
  // from DTSTART and DTEND.
  writeItem(work / "a.ics",
            {"BEGIN:VEVENT", "UID:a", "DTSTAMP:20260101T000000Z", "DTSTART:20261102T080000",
             "DTEND:20261102T090000", "RDATE:20261104T080000,20261106T080000Z", "SUMMARY:floating",
             "END:VEVENT"});
  writeItem(work / "b.ics",
            {"BEGIN:VEVENT", "UID:b", "DTSTAMP:20260101T000000Z", "DTSTART;VALUE=DATE:20261103",
             "DTEND;VALUE=DATE:20261104", "SUMMARY:one day", "END:VEVENT"});
  // DTEND of an all-day event is the first day after it, so 4 to 7 November covers the 4th, 5th
  // and 6th. The answer gives the last day covered, the 6th, as the end.
  writeItem(work / "c.ics",
            {"BEGIN:VEVENT", "UID:c", "DTSTAMP:20260101T000000Z", "DTSTART;VALUE=DATE:20261104",
             "DTEND;VALUE=DATE:20261107", "SUMMARY:three days", "END:VEVENT"});
  // With a date as its start and no DTEND, the event lasts that one day.
  writeItem(work / "d.ics", {"BEGIN:VEVENT", "UID:d", "DTSTAMP:20260101T000000Z",
                             "DTSTART;VALUE=DATE:20261105", "SUMMARY:no end", "END:VEVENT"});
  const auto answer = ask("calendar.list", {{"from", "2026-11-02"}, {"to", "2026-11-09"}});
  // Rows are title, start, end and allDay, in the order of the starts: on 4 November the all-day
  // event, which starts at midnight, comes before the one at 08:00.
  const nlohmann::json expected = {
      {"floating", "2026-11-02T08:00:00+01:00", "2026-11-02T09:00:00+01:00", false},
      {"one day", "2026-11-03T00:00:00+01:00", "2026-11-03T00:00:00+01:00", true},
      {"three days", "2026-11-04T00:00:00+01:00", "2026-11-06T00:00:00+01:00", true},
      {"floating", "2026-11-04T08:00:00+01:00", "2026-11-04T09:00:00+01:00", false},
      {"no end", "2026-11-05T00:00:00+01:00", "2026-11-05T00:00:00+01:00", true},
      {"floating", "2026-11-06T09:00:00+01:00", "2026-11-06T10:00:00+01:00", false},
  };
  ASSERT_EQ(answer["total"], expected.size()) << answer;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& event = answer["events"][i];
    EXPECT_EQ(event["title"], expected[i][0]);
    EXPECT_EQ(event["start"], expected[i][1]);
    EXPECT_EQ(event["end"], expected[i][2]);
    EXPECT_EQ(event["allDay"], expected[i][3]);
  }
  // An all-day event belongs to the whole local day and to no other.
  EXPECT_EQ(
      ask("calendar.list", {{"from", "2026-11-03T23:59"}, {"to", "2026-11-04T00:00"}})["total"], 1);
  // "three days" ends at the midnight that opens 7 November, so this window misses it. In the
  // check before, the last minute of 3 November finds "one day" alone, because "three days" starts
  // exactly at the window's end.
  EXPECT_EQ(
      ask("calendar.list", {{"from", "2026-11-07T00:00"}, {"to", "2026-11-07T12:00"}})["total"], 0);
}

TEST_F(CalendarListTest, AtMostOneHundredEventsWithTheTotal) {
  // 150 events in two calendars; "b" is listed first because of its order, and events that
  // start together keep the calendars' order and then the files' order.
  const auto other = addCollection(calendars, "b-other", "Other", "1");
  // Adds "work" again, now with the order "2", so that it ranks after "b-other"; by folder name it
  // would do so too.
  addCollection(calendars, "work", "Work", "2");
  for (int i = 0; i < 150; ++i) {
    char start[32], end[32], name[32];
    // Ten events a day, at 08:00 to 17:00, on 1 to 15 November. For i = 23 this gives 3 November
    // at 11:00.
    std::snprintf(start, sizeof start, "202611%02dT%02d0000", 1 + i / 10, 8 + i % 10);
    std::snprintf(end, sizeof end, "202611%02dT%02d3000", 1 + i / 10, 8 + i % 10);
    std::snprintf(name, sizeof name, "e%03d", 149 - i);  // file names against time order
    writeItem(work / (std::string(name) + ".ics"), timedEvent(name, name, start, end));
  }
  // Ties with a-tie.ics and with e149.ics at 08:00 on 1 November. Being named z.ics, it can come
  // first only if the calendar's order counts before the file name. Both ties share a UID, yet
  // they are separate events because they are in different calendars.
  writeItem(other / "z.ics", timedEvent("tie", "tie-other", "20261101T080000", "20261101T081500"));
  writeItem(work / "a-tie.ics",
            timedEvent("tie", "tie-work", "20261101T080000", "20261101T081500"));
  const auto answer = ask("calendar.list", {{"from", "2026-11-01"}, {"to", "2026-12-01"}});
  // The total counts the 150 events and the two ties, although the list itself stops at 100.
  EXPECT_EQ(answer["total"], 152);
  ASSERT_EQ(answer["events"].size(), 100u);
  EXPECT_EQ(answer["events"][0]["title"], "tie-other");
  EXPECT_EQ(answer["events"][0]["calendar"], "Other");
  EXPECT_EQ(answer["events"][1]["title"], "tie-work");
  EXPECT_EQ(answer["events"][2]["title"], "e149");
  EXPECT_EQ(answer["events"][2]["start"], "2026-11-01T08:00:00+01:00");
  // After the two ties, index k holds the event made with i = k - 2. Index 99 is therefore i = 97,
  // whose name is 149 - 97 = 52.
  EXPECT_EQ(answer["events"][99]["title"], "e052");
}

// libical drops the blanks around a value when it parses, so a location of blanks reads as none;
// blanks inside a location stay.
TEST_F(CalendarListTest, RulesOfMinutesAreCountedInFull) {
  // Starts a day before the window, so the expansion has to pass over 1440 earlier minutes. The
  // occurrence of 23:59 on 31 October ends at midnight and is not counted.
  writeItem(work / "m.ics",
            timedEvent("m", "tick", "20261031T000000", "20261031T000100", {"RRULE:FREQ=MINUTELY"}));
  const auto answer = ask("calendar.list", {{"from", "2026-11-01"}, {"to", "2026-11-02"}});
  EXPECT_EQ(answer["total"], 1440);
  ASSERT_EQ(answer["events"].size(), 100u);
  // The hundredth occurrence starts 99 minutes after midnight.
  EXPECT_EQ(answer["events"][99]["start"], "2026-11-01T01:39:00+01:00");
}

// A series that never occurs does not hold up the listing; one that occurs more often than a
// listing can count is named, and a shorter window lists it in full.
TEST_F(CalendarListTest, SeriesThatNeverOccurOrOccurTooOften) {
  writeItem(work / "a.ics", timedEvent("a", "meeting", "20261105T100000", "20261105T110000"));
  // 30 February does not exist, so the rule matches no date, however far it is searched second by
  // second. DTSTART itself lies in January, outside the window asked for.
  writeItem(work / "never.ics", timedEvent("n", "never", "20260101T000000", "20260101T000100",
                                           {"RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30"}));
  auto answer = ask("calendar.list", {{"from", "2026-11-01"}, {"to", "2026-11-30"}});
  EXPECT_EQ(titles(answer), std::vector<std::string>{"meeting"}) << answer;

  // One occurrence a second makes about 600000 in the seven days asked for next, well above the
  // limit of 100000. The event has no DTEND, so its occurrences have no length.
  writeItem(work / "often.ics",
            {"BEGIN:VEVENT", "UID:o", "DTSTAMP:20260101T000000Z", "DTSTART:20261101T000000Z",
             "RRULE:FREQ=SECONDLY", "SUMMARY:tick", "END:VEVENT"});
  answer = ask("calendar.list", {{"from", "2026-11-01"}, {"to", "2026-11-08"}});
  EXPECT_EQ(answer, nlohmann::json({{"error",
                                     "\"tick\" in Work repeats more than 100000 times in that "
                                     "time. Ask for fewer days at a time."}}));
  answer = ask("calendar.list", {{"from", "2026-11-05T00:00:00Z"}, {"to", "2026-11-05T12:00:00Z"}});
  // Twelve hours hold 12 x 3600 = 43200 occurrences, below the limit. The one more is "meeting",
  // whose 10:00 in Berlin is 09:00 UTC and so inside the window.
  EXPECT_EQ(answer["total"], 43200 + 1);
}

// The starts rise in the order the items are written, which fixes the index of each event in the
// checks below.
TEST_F(CalendarListTest, LocationOnlyWhenNotEmpty) {
  writeItem(work / "a.ics", timedEvent("a", "none", "20261105T100000", "20261105T110000"));
  writeItem(work / "b.ics",
            timedEvent("b", "empty", "20261105T110000", "20261105T120000", {"LOCATION:"}));
  writeItem(work / "c.ics",
            timedEvent("c", "blanks", "20261105T120000", "20261105T130000", {"LOCATION:   "}));
  writeItem(work / "c2.ics", timedEvent("c2", "inner blanks", "20261105T123000", "20261105T124500",
                                        {"LOCATION:Hall  B"}));
  // The file holds "Main St\, 5": iCalendar escapes a comma in text with a backslash, which the
  // answer must not show.
  writeItem(work / "d.ics", timedEvent("d", "escaped", "20261105T130000", "20261105T140000",
                                       {"LOCATION:Main St\\, 5"}));
  // Written out line by line because it must lack both SUMMARY and DTEND. 15:00 UTC is 16:00 in
  // Berlin, so it sorts last.
  writeItem(work / "e.ics", {"BEGIN:VEVENT", "UID:e", "DTSTAMP:20260101T000000Z",
                             "DTSTART:20261105T150000Z", "END:VEVENT"});
  const auto answer = ask("calendar.list", {{"from", "2026-11-05"}, {"to", "2026-11-06"}});
  ASSERT_EQ(answer["total"], 6) << answer;
  // Tests that the key is absent; a "location" holding an empty string would fail.
  EXPECT_FALSE(answer["events"][0].contains("location"));
  EXPECT_FALSE(answer["events"][1].contains("location"));
  EXPECT_FALSE(answer["events"][2].contains("location"));
  EXPECT_EQ(answer["events"][3]["location"], "Hall  B");
  EXPECT_EQ(answer["events"][4]["location"], "Main St, 5");
  // Without a title or an end: an empty title and an event of no length.
  EXPECT_EQ(answer["events"][5]["title"], "");
  EXPECT_EQ(answer["events"][5]["start"], answer["events"][5]["end"]);
}

// The to-do is due, and the hidden and trashed events take place, on the day asked for, so their
// dates cannot be what keeps them out. The broken file must neither turn the answer into an error
// nor hide "good".
TEST_F(CalendarListTest, OnlyCalendarItemsAreRead) {
  writeItem(work / "todo.ics", todo("t", "a to-do", {"DUE:20261105T100000Z"}));
  writeFile(work / "notes.txt", "BEGIN:VCALENDAR");
  writeItem(work / ".hidden.ics", timedEvent("h", "hidden", "20261105T100000", "20261105T110000"));
  writeFile(work / "broken.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:garbage\r\n");
  writeItem(work / "good.ics", timedEvent("g", "good", "20261105T100000", "20261105T110000"));
  fs::create_directory(calendars / ".trash");
  writeItem(calendars / ".trash" / "x.ics",
            timedEvent("x", "trash", "20261105T100000", "20261105T110000"));
  const auto answer = ask("calendar.list", {{"from", "2026-11-05"}, {"to", "2026-11-06"}});
  EXPECT_EQ(titles(answer), std::vector<std::string>{"good"}) << answer;
}

}  // namespace

}  // namespace calendar_bridge
