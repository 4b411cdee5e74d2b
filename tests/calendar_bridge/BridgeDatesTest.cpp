#include <ctime>

#include "BridgeFixture.h"
#include "calendar_bridge/AppleAppsFailure.h"
#include "calendar_bridge/BridgeTime.h"

namespace calendar_bridge {

namespace {

class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
};

long long epoch(const ParsedDate& date) {
  return secondsOf(date.instant);
}

TEST_F(LocalZone, ParseDateForms) {
  const struct {
    std::string text;
    std::optional<long long> seconds;  // nothing: not a date
    bool hasTimeOfDay;
  } cases[] = {
      // Local forms (CET is +01:00 in November, CEST +02:00 in July).
      {"2026-11-05", 1793833200, false},
      {"2026-07-05", 1783202400, false},
      {"2026-11-05T14:30", 1793885400, true},
      {"2026-11-05T14:30:15", 1793885415, true},
      {"2026-07-05T14:30", 1783254600, true},
      // Offsets fix the instant whatever the local zone.
      {"2026-11-05T14:30:00Z", 1793889000, true},
      {"2026-11-05T14:30:00+02:00", 1793881800, true},
      {"2026-11-05T14:30:00-05:30", 1793908800, true},
      {"2026-11-05T14:30:00.250+02:00", 1793881800, true},
      {"2026-11-05T14:30:00.9Z", 1793889000, true},
      // Not dates: surrounding blanks, missing parts, impossible values, other spellings.
      {" 2026-11-05", std::nullopt, false},
      {"2026-11-05 ", std::nullopt, false},
      {"2026-11-05\n", std::nullopt, false},
      {"2026-11-5", std::nullopt, false},
      {"2026-11-05T14", std::nullopt, false},
      {"2026-11-05T14:30Z", std::nullopt, false},
      {"2026-11-05 14:30", std::nullopt, false},
      {"2026-13-01", std::nullopt, false},
      {"2026-02-29", std::nullopt, false},
      {"2026-11-05T24:00", std::nullopt, false},
      {"2026-11-05T14:60", std::nullopt, false},
      {"2026-11-05T14:30:00.Z", std::nullopt, false},
      {"2026-11-05T14:30:00+0200x", std::nullopt, false},
      {"tomorrow", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parseDate(c.text);
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value());
    if (parsed) {
      EXPECT_EQ(epoch(*parsed), *c.seconds);
      EXPECT_EQ(parsed->hasTimeOfDay, c.hasTimeOfDay);
    }
  }
  // Fractions are kept below the second.
  EXPECT_EQ(parseDate("2026-11-05T14:30:00.250Z")->instant.time_since_epoch().count() % 1000, 250);
}

TEST_F(LocalZone, DateFieldNamesTheKey) {
  const nlohmann::json values[] = {nullptr, 5, true, "2026-11-05 14:30", nlohmann::json::array()};
  for (const auto& value : values) {
    SCOPED_TRACE(value.dump());
    try {
      dateField(&value, "start");
      ADD_FAILURE() << "accepted";
    } catch (const AppleAppsFailure& failure) {
      EXPECT_EQ(failure.message,
                "start must look like 2026-11-05T14:30, with an offset if it isn't Mac time.");
    }
  }
  try {
    dateField(nullptr, "from");
    ADD_FAILURE() << "accepted an absent value";
  } catch (const AppleAppsFailure& failure) {
    EXPECT_EQ(failure.message.rfind("from must look like", 0), 0u);
  }
}

TEST(TextField, TrimsUnicodeBlanksAndRejectsOtherValues) {
  const struct {
    nlohmann::json value;
    std::optional<std::string> text;
  } cases[] = {
      {" Lunch ", "Lunch"},
      {"\t\n Lunch\r\n", "Lunch"},
      {"\u00A0\u2003Lunch\u3000\u2029", "Lunch"},
      {"Lunch with  Bob", "Lunch with  Bob"},
      {"\u00E9t\u00E9", "\u00E9t\u00E9"},
      {"   ", std::nullopt},
      {"\u00A0\n", std::nullopt},
      {"", std::nullopt},
      {5, std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {nlohmann::json::array({"a"}), std::nullopt},
      {nlohmann::json{{"a", "b"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(textField(&c.value), c.text);
  }
  EXPECT_EQ(textField(nullptr), std::nullopt);
}

TEST_F(LocalZone, FormatDateUsesTheLocalOffsetOrZ) {
  EXPECT_EQ(formatDate(instantFromSeconds(1793885400)), "2026-11-05T14:30:00+01:00");
  EXPECT_EQ(formatDate(instantFromSeconds(1783254600)), "2026-07-05T14:30:00+02:00");
  // Fractions are cut, not rounded.
  EXPECT_EQ(formatDate(instantFromSeconds(1793885400) + std::chrono::milliseconds{999}),
            "2026-11-05T14:30:00+01:00");
}

// The same dates through the program: "due" answers the parsed moment in local time.
class BridgeDatesEndToEnd : public BridgeFixture {};

TEST_F(BridgeDatesEndToEnd, DueDatesAnswerInLocalTime) {
  addCollection(reminders, "todo");
  const struct {
    std::string tz;
    std::string due;
    std::string answer;
  } cases[] = {
      {"Europe/Berlin", "2026-11-05", "2026-11-05T00:00:00+01:00"},
      {"Europe/Berlin", "2026-11-05T14:30", "2026-11-05T14:30:00+01:00"},
      {"Europe/Berlin", "2026-11-05T14:30:15", "2026-11-05T14:30:15+01:00"},
      {"Europe/Berlin", "2026-11-05T14:30:00Z", "2026-11-05T15:30:00+01:00"},
      {"Europe/Berlin", "2026-11-05T14:30:00.250+02:00", "2026-11-05T13:30:00+01:00"},
      {"Europe/Berlin", "2026-07-05T14:30", "2026-07-05T14:30:00+02:00"},
      {"America/New_York", "2026-11-05T14:30:00Z", "2026-11-05T09:30:00-05:00"},
      {"Asia/Kolkata", "2026-11-05", "2026-11-05T00:00:00+05:30"},
      {"UTC", "2026-11-05T14:30:00+01:00", "2026-11-05T13:30:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz + " " + c.due);
    environment["TZ"] = c.tz;
    const auto answer = ask("reminders.add", {{"title", "t"}, {"due", c.due}});
    EXPECT_EQ(answer["due"], c.answer) << answer;
    EXPECT_EQ(answer["timeZone"], c.tz);
  }
}

TEST_F(BridgeDatesEndToEnd, UnusableDatesNameTheirKey) {
  addCollection(reminders, "todo");
  addCollection(calendars, "home");
  const std::string sentence =
      " must look like 2026-11-05T14:30, with an offset if it isn't Mac time.";
  const struct {
    std::string op;
    nlohmann::json input;
    std::string key;
  } cases[] = {
      {"reminders.add", {{"title", "t"}, {"due", nullptr}}, "due"},
      {"reminders.add", {{"title", "t"}, {"due", "next week"}}, "due"},
      {"calendar.add", {{"title", "t"}}, "start"},
      {"calendar.add", {{"title", "t"}, {"start", 5}}, "start"},
      {"calendar.add", {{"title", "t"}, {"start", "2026-11-05"}, {"end", nullptr}}, "end"},
      {"calendar.list", {{"from", "2026/11/05"}}, "from"},
      {"calendar.list", {{"from", "2026-11-05"}, {"to", false}}, "to"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(ask(c.op, c.input)["error"], c.key + sentence);
  }
}

TEST_F(BridgeDatesEndToEnd, TimeZoneNameFollowsTzOrLocaltime) {
  addCollection(reminders, "todo");
  const struct {
    std::optional<std::string> tz;
    std::string name;
  } cases[] = {
      {"Europe/Berlin", "Europe/Berlin"},
      {":Europe/Paris", "Europe/Paris"},
      {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
  };
  for (const auto& c : cases) {
    environment["TZ"] = *c.tz;
    EXPECT_EQ(ask("reminders.list")["timeZone"], c.name);
  }
}

}  // namespace

}  // namespace calendar_bridge
