/*
 * Pins the exact text that dumpJson and isoDateText write, and which texts parseIsoDate takes
 * back. The table tests also read each written text again, so a change to the writer that the
 * reader cannot follow fails here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "text/IsoDate.h"
#include "text/JsonText.h"

using namespace text;
using nlohmann::json;
using Clock = std::chrono::system_clock;

TEST(DumpJson, EscapesEverySolidusInsideStringsOnly) {
  struct Case {
    json value;
    std::string text;
  };
  const Case cases[] = {
      {json("/src:/dst"), R"("\/src:\/dst")"},
      {json{{"a/b", "c"}}, R"({"a\/b":"c"})"},
      // A backslash before a solidus stays an escaped backslash followed by an escaped solidus.
      {json("\\/"), R"("\\\/")"},
      {json::array({1, 2.5, true, nullptr, "x"}), R"([1,2.5,true,null,"x"])"},
      {json("caf\u00e9 \u65e5\u672c"), "\"caf\u00e9 \u65e5\u672c\""},
      {json("line\nfeed\t\x01"), R"("line\nfeed\t\u0001")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dumpJson(c.value), c.text);
    // The added backslash is a standard JSON escape, so an ordinary parser must give back the same
    // value.
    EXPECT_EQ(json::parse(dumpJson(c.value)), c.value) << c.text;
  }
}

TEST(DumpJson, OrderedObjectsKeepTheirOrder) {
  // A plain json object sorts its keys and would put "a" first; "z" in front shows that the
  // ordered overload keeps insertion order.
  nlohmann::ordered_json value;
  value["z"] = 1;
  value["a"] = "/";
  EXPECT_EQ(dumpJson(value), R"({"z":1,"a":"\/"})");
}

TEST(DumpJson, InvalidUtf8FailsOrIsReplacedAsAsked) {
  // 0xFF never occurs in UTF-8, so strict mode throws, while replace mode writes EF BF BD, the
  // three bytes of U+FFFD.
  json value = std::string("bad \xff byte");
  EXPECT_THROW(dumpJson(value), json::type_error);
  EXPECT_EQ(dumpJson(value, InvalidUtf8::replace), "\"bad \xef\xbf\xbd byte\"");
}

TEST(IsoDate, WritesWholeSecondsInUtc) {
  using namespace std::chrono;
  struct Case {
    Clock::time_point time;
    std::string text;
  };
  const Case cases[] = {
      {sys_days{2026y / 3 / 1} + 14h + 5min + 9s + 750ms, "2026-03-01T14:05:09Z"},
      {sys_days{1970y / 1 / 1}, "1970-01-01T00:00:00Z"},
      {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999999us, "2024-02-29T23:59:59Z"},
      // Before 1970 the fraction still goes towards the past, never to the next second.
      {sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isoDateText(c.time), c.text);
    // The fraction is lost in the text, so the comparison is with the floored time: 14:05:09.750
    // comes back as 14:05:09.
    EXPECT_EQ(parseIsoDate(c.text), floor<seconds>(c.time));
  }
}

TEST(IsoDate, RejectsEveryOtherForm) {
  // Some of these are valid ISO dates in a form that is never written, such as +00:00 or a
  // fraction; others name no real time, such as 30 February, hour 24 or second 60.
  for (const char* text :
       {"", "2026-03-01", "2026-03-01T14:05:09", "2026-03-01T14:05:09.5Z", "2026-03-01 14:05:09Z",
        "2026-03-01T14:05:09+00:00", "2026-02-30T00:00:00Z", "2026-13-01T00:00:00Z",
        "2026-03-01T24:00:00Z", "2026-03-01T14:60:00Z", "2026-03-01T14:05:60Z",
        "20x6-03-01T14:05:09Z", "2026-03-01t14:05:09z"}) {
    EXPECT_THROW(parseIsoDate(text), std::invalid_argument) << text;
  }
}
