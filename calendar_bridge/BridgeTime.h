#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace calendar_bridge {

// Dates and texts of the bridge's requests and answers. "Local" is the process's time zone (TZ,
// else /etc/localtime), which the caller knows as the machine's own time.

using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

struct ParsedDate {
  Instant instant;
  bool hasTimeOfDay = true;  // false only for the date-only form
};

// A wall-clock reading of the local zone.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1...12
  int day = 1;    // 1...31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Tries, on the text exactly as given: an instant with "Z" or an offset, the same with
// fractional seconds, then local wall-clock forms with seconds, with minutes, and a date alone
// (the start of that local day).
std::optional<ParsedDate> parseDate(std::string_view text);

// The date under key, or an AppleAppsFailure naming the key when the value is absent (nullptr),
// not text, or not a date.
ParsedDate dateField(const nlohmann::json* value, std::string_view key);

// The value's text trimmed of Unicode white space and line breaks; nothing when the value is not
// text or nothing is left.
std::optional<std::string> textField(const nlohmann::json* value);

// The instant as local time with its offset and whole seconds: 2026-11-05T14:30:00+01:00, or
// with "Z" where the local offset is zero.
std::string formatDate(Instant instant);

// The IANA name of the local zone, such as Europe/Berlin.
std::string currentTimeZoneName();

// Conversions between instants and local wall-clock time. A wall-clock time that the zone skips
// or repeats resolves as the C library's mktime resolves it.
LocalTime localTimeOf(Instant instant);
Instant instantOfLocal(const LocalTime& local);

// The instant of a wall-clock time that the local zone reads one way only; nothing for a time it
// skips or repeats, which readers of the zone's rules each resolve their own way.
std::optional<Instant> instantOfOnlyReading(const LocalTime& local);

// Midnight at the start of the local day that holds the instant.
Instant startOfLocalDay(Instant instant);

// The instant of seconds since 1970.
inline Instant instantFromSeconds(long long seconds) {
  return Instant{std::chrono::seconds{seconds}};
}
inline long long secondsOf(Instant instant) {
  return std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
}

}  // namespace calendar_bridge
