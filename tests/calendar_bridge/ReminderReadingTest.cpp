// To-dos read straight from their lines must be what libical's parse reads, and the forms that
// calendar programs write must take the quick way.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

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

}  // namespace

}  // namespace calendar_bridge
