#include "calendar_bridge/BridgeRequests.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "calendar_bridge/AppleAppsFailure.h"

namespace calendar_bridge {
namespace {

// The first failure of decoding the input, or "" when it decodes.
template <typename Request>
std::string failureOf(const char* input) {
  try {
    Request::decode(nlohmann::json::parse(input));
    return "";
  } catch (const AppleAppsFailure& failure) {
    return failure.message;
  }
}

const std::string kNotADate =
    " must look like 2026-11-05T14:30, with an offset if it isn't Mac time.";

TEST(BridgeRequestsTest, FirstWrongFieldIsTheFailure) {
  const struct {
    const char* input;
    std::string calendarAdd;
    std::string remindersAdd;
  } cases[] = {
      {R"({})", "title is required.", "title is required."},
      {R"({"title":"  \n ","start":"x","due":"x"})", "title is required.", "title is required."},
      {R"({"title":7,"start":"x"})", "title is required.", "title is required."},
      {R"({"title":"a","start":"x","end":"x","due":"x"})", "start" + kNotADate, "due" + kNotADate},
      {R"({"title":"a","start":"2026-11-05","end":"x"})", "end" + kNotADate, ""},
      {R"({"title":"a","start":null,"due":null})", "start" + kNotADate, "due" + kNotADate},
      {R"({"title":"a","start":"2026-11-05T10:00","due":"2026-11-05"})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(failureOf<CalendarAddRequest>(c.input), c.calendarAdd);
    EXPECT_EQ(failureOf<RemindersAddRequest>(c.input), c.remindersAdd);
  }
  // A listing's window is only read here: whether it is a window is the listing's to say.
  EXPECT_EQ(failureOf<CalendarListRequest>(R"({"from":"x","to":"y"})"), "from" + kNotADate);
  EXPECT_EQ(failureOf<CalendarListRequest>(R"({"to":"y"})"), "to" + kNotADate);
  EXPECT_EQ(failureOf<CalendarListRequest>(R"({"from":"2026-11-06","to":"2026-11-05"})"), "");
}

TEST(BridgeRequestsTest, FieldsAsTheOperationsReadThem) {
  const auto event = CalendarAddRequest::decode(
      nlohmann::json::parse(R"({"title":" Lunch\u0000 ","start":"2026-11-05T12:00","allDay":"yes",)"
                            R"("location":"","notes":" n ","calendar":" Work ","unknown":1})"));
  EXPECT_EQ(event.title, "Lunch\xEF\xBF\xBD");
  EXPECT_FALSE(event.allDay);  // only true itself asks for a whole day
  EXPECT_FALSE(event.end);
  EXPECT_FALSE(event.location);
  EXPECT_EQ(event.notes, "n");
  EXPECT_EQ(event.calendar, "Work");
  // A start without a time of day makes a whole day whatever allDay says.
  EXPECT_TRUE(CalendarAddRequest::decode(
                  nlohmann::json::parse(R"({"title":"a","start":"2026-11-05","allDay":false})"))
                  .allDay);

  const auto listing = RemindersListRequest::decode(nlohmann::json::parse(R"({"list":7})"));
  EXPECT_FALSE(listing.list);
  // An input that is not an object reads as an empty one.
  const auto window = CalendarListRequest::decode(nlohmann::json::parse("[1]"));
  EXPECT_FALSE(window.from);
  EXPECT_FALSE(window.to);
}

}  // namespace
}  // namespace calendar_bridge
