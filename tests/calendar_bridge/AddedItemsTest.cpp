// What an add saves is what it answers, and only the user can read it.

#include <sys/stat.h>

#include "BridgeFixture.h"
#include "ICalendarFile.h"

namespace calendar_bridge {

namespace fs = std::filesystem;

namespace {

class AddedItemsTest : public BridgeFixture {};

TEST_F(AddedItemsTest, TextsAreSavedAsAnsweredAndItemsArePrivate) {
  const auto home = addCollection(calendars, "home", "Home");
  const auto todo = addCollection(reminders, "todo", "Todo");
  const struct {
    std::string op;
    fs::path folder;
    icalcomponent_kind kind;
    nlohmann::json input;
  } cases[] = {
      {"calendar.add",
       home,
       ICAL_VEVENT_COMPONENT,
       {{"start", "2026-11-05T10:00"}, {"location", std::string("Room\0 7", 7)}}},
      {"reminders.add", todo, ICAL_VTODO_COMPONENT, {{"due", "2026-11-05T10:00"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    nlohmann::json input = c.input;
    // iCalendar text cannot hold a NUL: it must neither cut the text nor differ from the answer.
    input["title"] = std::string("x\0y", 3);
    input["notes"] = std::string("one\0two", 7);
    const auto added = ask(c.op, input);
    EXPECT_EQ(added["added"], "x\uFFFDy") << added;
    const auto items = parsedItems(c.folder);
    ASSERT_EQ(items.size(), 1u);
    icalcomponent* item = items[0].first(c.kind);
    EXPECT_EQ(propertyText(item, ICAL_SUMMARY_PROPERTY), added["added"]);
    EXPECT_EQ(propertyText(item, ICAL_DESCRIPTION_PROPERTY), "one\uFFFDtwo");
    if (c.kind == ICAL_VEVENT_COMPONENT) {
      EXPECT_EQ(propertyText(item, ICAL_LOCATION_PROPERTY), "Room\uFFFD 7");
    }
    struct stat status;
    ASSERT_EQ(::stat(items[0].path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
  }
}

}  // namespace

}  // namespace calendar_bridge
