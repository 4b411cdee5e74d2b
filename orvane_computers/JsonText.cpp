/*
 * Writes compact JSON with each solidus escaped, and converts between clock times and one fixed
 * UTC text form. Both dumpJson overloads share a template that works on the finished text, so
 * member names are escaped as well as values. For years 0000 to 9999, parseIsoDate gives back the
 * whole second that isoDateText wrote.
 */
#include "orvane_computers/JsonText.h"

#include <cstdio>
#include <stdexcept>

namespace {

template <typename Json>
std::string dumpWithEscapedSolidus(const Json& value, InvalidUtf8 invalid) {
  std::string compact = value.dump(-1, ' ', false,
                                   invalid == InvalidUtf8::replace ? Json::error_handler_t::replace
                                                                   : Json::error_handler_t::strict);
  // Outside strings compact JSON holds only brackets, separators, numbers and literals, so every
  // solidus in the text belongs to a string and can be escaped without parsing again.
  std::string text;
  text.reserve(compact.size() + compact.size() / 16);
  for (char c : compact) {
    if (c == '/')
      text += '\\';
    text += c;
  }
  return text;
}

}  // namespace

std::string dumpJson(const nlohmann::json& value, InvalidUtf8 invalid) {
  return dumpWithEscapedSolidus(value, invalid);
}

std::string dumpJson(const nlohmann::ordered_json& value, InvalidUtf8 invalid) {
  return dumpWithEscapedSolidus(value, invalid);
}

std::string isoDateText(Clock::time_point time) {
  using namespace std::chrono;
  // Rounding down also keeps times before 1970 right: half a second before the epoch becomes
  // 1969-12-31T23:59:59Z, and the time of day below is never negative.
  auto seconds = floor<std::chrono::seconds>(time);
  auto day = floor<days>(seconds);
  year_month_day date{day};
  hh_mm_ss clock{seconds - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), int(clock.seconds().count()));
  return text;
}

namespace {

// The digits of text[at, at + count) as a number, or -1 when one is not a digit.
int digitsAt(std::string_view text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

Clock::time_point parseIsoDate(std::string_view text) {
  using namespace std::chrono;
  auto invalid = [&] {
    return std::invalid_argument("not a date of the form 2026-03-01T14:05:09Z: \"" +
                                 std::string(text) + "\"");
  };
  // The exact length is tested first, which keeps these indexes and the ones digitsAt uses inside
  // the text.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    throw invalid();
  }
  int yearValue = digitsAt(text, 0, 4), monthValue = digitsAt(text, 5, 2),
      dayValue = digitsAt(text, 8, 2), hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2),
      second = digitsAt(text, 17, 2);
  // A negative value means digitsAt met a non-digit. Month and day need no range test here:
  // date.ok() below refuses month 0 or 13 and days such as February 30.
  if (yearValue < 0 || monthValue < 0 || dayValue < 0 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    throw invalid();
  }
  year_month_day date{year{yearValue}, month{unsigned(monthValue)}, day{unsigned(dayValue)}};
  if (!date.ok())
    throw invalid();
  return sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
}
