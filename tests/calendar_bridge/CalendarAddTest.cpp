#include <sys/stat.h>
#include <unistd.h>

#include "BridgeFixture.h"
#include "ICalendarFile.h"

namespace calendar_bridge {

namespace fs = std::filesystem;

namespace {

class CalendarAddTest : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    home = addCollection(calendars, "home", "Home");
  }
  fs::path home;
};

TEST_F(CalendarAddTest, StartEndAndAllDayRules) {
  const struct {
    nlohmann::json input;
    std::string start;
    std::string end;
    bool allDay;
  } cases[] = {
      // A date-only start makes an all-day event ending where it starts.
      {{{"start", "2026-11-05"}}, "2026-11-05T00:00:00+01:00", "2026-11-05T00:00:00+01:00", true},
      // "allDay": false does not make a date-only start timed.
      {{{"start", "2026-11-05"}, {"allDay", false}},
       "2026-11-05T00:00:00+01:00",
       "2026-11-05T00:00:00+01:00",
       true},
      // A timed start lasts an hour.
      {{{"start", "2026-11-05T14:30"}},
       "2026-11-05T14:30:00+01:00",
       "2026-11-05T15:30:00+01:00",
       false},
      // Only the value true forces all day.
      {{{"start", "2026-11-05T14:30"}, {"allDay", true}},
       "2026-11-05T00:00:00+01:00",
       "2026-11-05T00:00:00+01:00",
       true},
      {{{"start", "2026-11-05T14:30"}, {"allDay", "true"}},
       "2026-11-05T14:30:00+01:00",
       "2026-11-05T15:30:00+01:00",
       false},
      {{{"start", "2026-11-05T14:30"}, {"end", "2026-11-05T14:30"}},
       "2026-11-05T14:30:00+01:00",
       "2026-11-05T14:30:00+01:00",
       false},
      {{{"start", "2026-11-05T14:30:00Z"}, {"end", "2026-11-05T18:00:00+02:00"}},
       "2026-11-05T15:30:00+01:00",
       "2026-11-05T17:00:00+01:00",
       false},
      {{{"start", "2026-11-05"}, {"end", "2026-11-07"}},
       "2026-11-05T00:00:00+01:00",
       "2026-11-07T00:00:00+01:00",
       true},
      // Across the change to winter time.
      {{{"start", "2026-10-24T23:30"}, {"end", "2026-10-25T09:00"}},
       "2026-10-24T23:30:00+02:00",
       "2026-10-25T09:00:00+01:00",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    nlohmann::json input = c.input;
    input["title"] = "Event";
    const auto added = ask("calendar.add", input);
    EXPECT_EQ(added["start"], c.start) << added;
    EXPECT_EQ(added["end"], c.end);
    EXPECT_EQ(added["allDay"], c.allDay);
    EXPECT_EQ(added["calendar"], "Home");
    EXPECT_EQ(added["timeZone"], "Europe/Berlin");
    // The saved event lists back as it was answered.
    const auto listed = ask("calendar.list", {{"from", c.start}, {"to", "2026-11-30"}});
    ASSERT_EQ(listed["total"], 1) << listed;
    EXPECT_EQ(listed["events"][0]["start"], c.start);
    EXPECT_EQ(listed["events"][0]["end"], c.end);
    EXPECT_EQ(listed["events"][0]["allDay"], c.allDay);
    for (const auto& item : parsedItems(home)) {
      fs::remove(item.path);
    }
  }
}

TEST_F(CalendarAddTest, ChecksInOrderAndSavesNothingOnFailure) {
  const std::string title = "title is required.";
  const struct {
    nlohmann::json input;
    std::string error;
  } cases[] = {
      {{{"start", "2026-11-05"}}, title},
      {{{"title", "  \n"}, {"start", "2026-11-05"}}, title},
      {{{"title", 5}, {"start", "2026-11-05"}}, title},
      // A blank title is reported before a missing start.
      {{{"title", " "}}, title},
      {{{"title", "x"}},
       "start must look like 2026-11-05T14:30, with an offset if it isn't Mac time."},
      {{{"title", "x"}, {"start", "2026-11-05T14:30"}, {"end", "2026-11-05T14:29"}},
       "end must be after start."},
      {{{"title", "x"}, {"start", "2026-11-06"}, {"end", "2026-11-05T23:00"}},
       "end must be after start."},
      // The end is checked before the calendar.
      {{{"title", "x"},
        {"start", "2026-11-05T14:30"},
        {"end", "2026-11-05T14:00"},
        {"calendar", "Nope"}},
       "end must be after start."},
      {{{"title", "x"}, {"start", "2026-11-05"}, {"calendar", "Nope"}},
       "There's no calendar called Nope. You can use: Home."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(ask("calendar.add", c.input), nlohmann::json({{"error", c.error}}));
  }
  EXPECT_TRUE(parsedItems(home).empty());
}

TEST_F(CalendarAddTest, PickCalendarByTitle) {
  // Store order: by "order", then folder name. Titles repeat and differ in case.
  addCollection(calendars, "a-team", "team", "3");
  addCollection(calendars, "b-team", "Team", "2");
  addCollection(calendars, "shared", "Shared");
  writeFile(calendars / "shared" / "readonly", "");
  addCollection(calendars, "holidays", "Holidays");
  writeFile(calendars / "holidays" / "readonly", "");
  addCollection(calendars, "zeta", "Éte");
  addCollection(calendars, "untitled");
  const struct {
    std::string name;
    std::string chosen;  // folder; empty: the error below
    std::string error;
  } cases[] = {
      {"home", "home", ""},
      {"  HOME ", "home", ""},
      {"TEAM", "b-team", ""},  // the first in store order
      {"team", "b-team", ""},
      {"éTE", "zeta", ""},
      {"untitled", "untitled", ""},
      {"Ete", "", "There's no calendar called Ete. You can use: Home, Team, team, untitled, Éte."},
      {"Shared", "",
       "There's no calendar called Shared. You can use: Home, Team, team, untitled, Éte."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer =
        ask("calendar.add", {{"title", "x"}, {"start", "2026-11-05"}, {"calendar", c.name}});
    if (c.chosen.empty()) {
      EXPECT_EQ(answer, nlohmann::json({{"error", c.error}}));
    } else {
      ASSERT_FALSE(answer.contains("error")) << answer;
      EXPECT_EQ(parsedItems(calendars / c.chosen).size(), 1u);
      for (const auto& item : parsedItems(calendars / c.chosen)) {
        fs::remove(item.path);
      }
    }
  }
}

TEST_F(CalendarAddTest, WithoutANameTheDefaultThenTheFirstWritable) {
  addCollection(calendars, "a-readonly", "Read only", "0");
  writeFile(calendars / "a-readonly" / "readonly", "");
  addCollection(calendars, "work", "Work", "1");
  const nlohmann::json input = {{"title", "x"}, {"start", "2026-11-05"}, {"calendar", " "}};
  EXPECT_EQ(ask("calendar.add", input)["calendar"], "Work");

  environment["ORVANE_DEFAULT_CALENDAR"] = "home";
  EXPECT_EQ(ask("calendar.add", input)["calendar"], "Home");
  // A default that names no calendar is no default.
  environment["ORVANE_DEFAULT_CALENDAR"] = "gone";
  EXPECT_EQ(ask("calendar.add", input)["calendar"], "Work");
  // A read-only default is taken and then refuses the event.
  environment["ORVANE_DEFAULT_CALENDAR"] = "a-readonly";
  EXPECT_EQ(ask("calendar.add", input),
            nlohmann::json({{"error",
                             "Calendar wouldn't save it: the calendar \"Read only\" is "
                             "read-only"}}));
  EXPECT_TRUE(parsedItems(calendars / "a-readonly").empty());
}

TEST_F(CalendarAddTest, NoWritableCalendar) {
  writeFile(home / "readonly", "");
  EXPECT_EQ(ask("calendar.add", {{"title", "x"}, {"start", "2026-11-05"}}),
            nlohmann::json({{"error", "This Mac has no calendar to add to."}}));
  EXPECT_EQ(ask("calendar.add", {{"title", "x"}, {"start", "2026-11-05"}, {"calendar", "Home"}}),
            nlohmann::json({{"error", "There's no calendar called Home. You can use: ."}}));
  fs::remove_all(home);
  EXPECT_EQ(ask("calendar.add", {{"title", "x"}, {"start", "2026-11-05"}}),
            nlohmann::json({{"error", "This Mac has no calendar to add to."}}));
}

// A folder the user may not write to takes no new event, as if it held the marker.
TEST_F(CalendarAddTest, FolderWithoutWritePermissionIsReadOnly) {
  addCollection(calendars, "locked", "Locked");
  runUnprivileged();
  fs::permissions(calendars / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(ask("calendar.add", {{"title", "x"}, {"start", "2026-11-05"}, {"calendar", "Locked"}}),
            nlohmann::json({{"error", "There's no calendar called Locked. You can use: Home."}}));
  environment["ORVANE_DEFAULT_CALENDAR"] = "locked";
  EXPECT_EQ(ask("calendar.add", {{"title", "x"}, {"start", "2026-11-05"}}),
            nlohmann::json({{"error",
                             "Calendar wouldn't save it: the calendar \"Locked\" is "
                             "read-only"}}));
}

TEST_F(CalendarAddTest, WritesAnEventThatCalendarProgramsRead) {
  writeItem(home / "existing.ics", timedEvent("existing", "Old", "20261101T100000",
                                              "20261101T110000", {"X-UNKNOWN;P=1:keep me"}));
  const std::string before = parsedItems(home)[0].text;
  const auto added = ask("calendar.add", {{"title", "  Dinner / friends "},
                                          {"start", "2026-11-05T19:00"},
                                          {"end", "2026-11-05T22:15:30"},
                                          {"location", " Luigi's, Main St "},
                                          {"notes", "Bring wine;\nand cake"}});
  EXPECT_EQ(added["added"], "Dinner / friends");
  const auto items = parsedItems(home);
  ASSERT_EQ(items.size(), 2u);  // nothing else, no temporary file left behind
  EXPECT_EQ(items[1].text, before);
  const ParsedItem& item = items[0];
  icalcomponent* event = item.first(ICAL_VEVENT_COMPONENT);
  ASSERT_NE(event, nullptr);
  const std::string uid = icalcomponent_get_uid(event);
  EXPECT_EQ(item.path.filename(), uid + ".ics");
  EXPECT_EQ(uid.size(), 36u);
  EXPECT_EQ(propertyText(item.calendar, ICAL_VERSION_PROPERTY), "2.0");
  EXPECT_FALSE(propertyText(item.calendar, ICAL_PRODID_PROPERTY).empty());
  EXPECT_FALSE(propertyText(event, ICAL_DTSTAMP_PROPERTY).empty());
  EXPECT_EQ(propertyText(event, ICAL_SUMMARY_PROPERTY), "Dinner / friends");
  EXPECT_EQ(propertyText(event, ICAL_LOCATION_PROPERTY), "Luigi's, Main St");
  EXPECT_EQ(propertyText(event, ICAL_DESCRIPTION_PROPERTY), "Bring wine;\nand cake");
  EXPECT_EQ(propertyText(event, ICAL_DTSTART_PROPERTY), "20261105T190000");
  EXPECT_EQ(propertyTzid(event, ICAL_DTSTART_PROPERTY), "Europe/Berlin");
  EXPECT_EQ(propertyText(event, ICAL_DTEND_PROPERTY), "20261105T221530");
  EXPECT_EQ(propertyTzid(event, ICAL_DTEND_PROPERTY), "Europe/Berlin");
  // The zone the times refer to travels with them, and libical turns them into the instants.
  icaltimezone* zone = icalcomponent_get_timezone(item.calendar, "Europe/Berlin");
  ASSERT_NE(zone, nullptr);
  const icaltimetype start = icalcomponent_get_dtstart(event);
  EXPECT_EQ(icaltime_as_timet_with_zone(start, zone), 1793901600);  // 18:00Z
  EXPECT_EQ(icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT), nullptr);
  EXPECT_EQ(icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY), nullptr);
  // Two events never share an identifier.
  ask("calendar.add", {{"title", "Dinner / friends"}, {"start", "2026-11-05T19:00"}});
  const auto again = parsedItems(home);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_NE(std::string(icalcomponent_get_uid(again[0].first(ICAL_VEVENT_COMPONENT))),
            std::string(icalcomponent_get_uid(again[1].first(ICAL_VEVENT_COMPONENT))));
}

TEST_F(CalendarAddTest, AllDayEventsAreStoredAsDatesWithTheExclusiveEnd) {
  ask("calendar.add", {{"title", "Trip"}, {"start", "2026-12-30"}, {"end", "2027-01-01"}});
  const auto items = parsedItems(home);
  ASSERT_EQ(items.size(), 1u);
  icalcomponent* event = items[0].first(ICAL_VEVENT_COMPONENT);
  EXPECT_EQ(propertyText(event, ICAL_DTSTART_PROPERTY), "20261230");
  EXPECT_EQ(propertyText(event, ICAL_DTEND_PROPERTY), "20270102");
  EXPECT_TRUE(icalcomponent_get_dtstart(event).is_date);
  EXPECT_NE(items[0].text.find("DTSTART;VALUE=DATE:20261230"), std::string::npos);
  EXPECT_EQ(icalcomponent_get_first_component(items[0].calendar, ICAL_VTIMEZONE_COMPONENT),
            nullptr);
}

TEST_F(CalendarAddTest, ZoneWithoutAName) {
  // A zone given only by its rules has no name libical knows: times are written in UTC.
  environment["TZ"] = "CET-1CEST,M3.5.0,M10.5.0/3";
  const auto added = ask("calendar.add", {{"title", "x"}, {"start", "2026-11-05T14:30"}});
  EXPECT_EQ(added["start"], "2026-11-05T14:30:00+01:00");
  const auto items = parsedItems(home);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(propertyText(items[0].first(ICAL_VEVENT_COMPONENT), ICAL_DTSTART_PROPERTY),
            "20261105T133000Z");
  EXPECT_EQ(ask("calendar.list", {{"from", "2026-11-05"}})["events"][0]["start"],
            "2026-11-05T14:30:00+01:00");
}

}  // namespace

}  // namespace calendar_bridge
