#pragma once

// Dates as ISO 8601 text: the service's registry file and replies, the calendar bridge's
// requests and the assistant's time stamps. Stateless and safe on any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// The parts of a date or date-time as written, before any time zone is applied.
struct IsoDateFields {
  std::chrono::year_month_day date;
  bool hasTimeOfDay = false;                      // "T" and hours and minutes follow the date
  bool hasSeconds = false;                        // the time of day carries seconds
  bool hasFraction = false;                       // the seconds carry a fraction
  std::chrono::seconds timeOfDay{0};              // since midnight
  std::chrono::nanoseconds fraction{0};           // digits past the ninth are ignored
  std::optional<std::chrono::minutes> utcOffset;  // "Z" is zero; absent for wall-clock time
};

// Reads YYYY-MM-DD, optionally followed by Thh:mm, then :ss, then .fraction, then Z or ±hh:mm,
// as the whole text (no blanks, upper-case T and Z, a fraction only after seconds). Nothing for
// any other text or for a day or time that does not exist.
std::optional<IsoDateFields> readIsoDate(std::string_view text);

// The instant of an internet date-time: 2026-03-02T15:05:00Z, 2026-03-02T15:05:00.250Z or
// 2026-03-02T15:05:00+01:00 (seconds and a zone required); nothing for any other text.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parseInternetDateTime(
    std::string_view text);

// "2026-03-01T14:05:09Z": UTC, whole seconds (a fraction is dropped, towards the past).
std::string isoDateText(std::chrono::system_clock::time_point time);

// Reads exactly the form isoDateText writes; throws std::invalid_argument otherwise.
std::chrono::system_clock::time_point parseIsoDate(std::string_view text);

}  // namespace text
