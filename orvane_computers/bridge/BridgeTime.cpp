/*
 * Converts date texts to instants and back in the process's local time zone, finds that zone's
 * name, and trims text taken from JSON. parseDate tries the form that carries its own zone, then
 * the local forms; both parsers read through a Cursor and give nothing on a mismatch, which
 * dateField turns into an AppleAppsFailure. Local conversions pass through localBreakdown first,
 * so that the zone is loaded before the C library uses it.
 */
#include "orvane_computers/bridge/BridgeTime.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "orvane_computers/bridge/AppleAppsFailure.h"

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Reads fixed-width fields from the front of a text; every read fails softly so that a form
// that does not match simply gives nothing.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Moves on only when all the digits are there, so a failed read leaves the position unchanged,
  // though value may already be overwritten. The subtraction can't wrap, because the position
  // never passes the end of the text.
  bool digits(size_t count, int& value) {
    if (text_.size() - position_ < count) {
      return false;
    }
    value = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = text_[position_ + i];
      if (c < '0' || c > '9') {
        return false;
      }
      value = value * 10 + (c - '0');
    }
    position_ += count;
    return true;
  }

  bool literal(char expected) {
    if (position_ < text_.size() && text_[position_] == expected) {
      ++position_;
      return true;
    }
    return false;
  }

  bool peek(char expected) const {
    return position_ < text_.size() && text_[position_] == expected;
  }
  bool atEnd() const { return position_ == text_.size(); }

 private:
  std::string_view text_;
  size_t position_ = 0;
};

bool validDate(int year, int month, int day) {
  // The calendar type accepts year 0, so it is refused here; ok() then refuses impossible days
  // such as February 30.
  if (year < 1) {
    return false;
  }
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  return date.ok();
}

bool validTime(int hour, int minute, int second) {
  // Upper bounds are enough, since Cursor::digits never yields a negative number. Second 60, a
  // leap second, is refused.
  return hour <= 23 && minute <= 59 && second <= 59;
}

bool readDate(Cursor& cursor, LocalTime& time) {
  return cursor.digits(4, time.year) && cursor.literal('-') && cursor.digits(2, time.month) &&
         cursor.literal('-') && cursor.digits(2, time.day) &&
         validDate(time.year, time.month, time.day);
}

// Forms with "Z" or an offset, with or without fractional seconds: the text fixes the instant.
std::optional<ParsedDate> parseInternetDateTime(std::string_view text) {
  Cursor cursor(text);
  LocalTime time;
  if (!readDate(cursor, time) || !cursor.literal('T') || !cursor.digits(2, time.hour) ||
      !cursor.literal(':') || !cursor.digits(2, time.minute) || !cursor.literal(':') ||
      !cursor.digits(2, time.second) || !validTime(time.hour, time.minute, time.second)) {
    return std::nullopt;
  }
  milliseconds fraction{0};
  if (cursor.literal('.')) {
    int digit = 0;
    int count = 0;
    int scale = 100;
    // The digits count as 100, 10 and 1 milliseconds, and then the scale is 0, so further digits
    // are read but add nothing: ".1239" gives 123 ms and ".5" gives 500 ms.
    while (cursor.digits(1, digit)) {
      fraction += milliseconds{digit * scale};
      scale /= 10;
      ++count;
    }
    if (count == 0) {
      return std::nullopt;
    }
  }
  seconds offset{0};
  if (!cursor.literal('Z')) {
    int sign = 0;
    if (cursor.literal('+')) {
      sign = 1;
    } else if (cursor.literal('-')) {
      sign = -1;
    } else {
      return std::nullopt;
    }
    int offsetHours = 0, offsetMinutes = 0;
    if (!cursor.digits(2, offsetHours) || !cursor.literal(':') ||
        !cursor.digits(2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
      return std::nullopt;
    }
    // The sign covers hours and minutes together, so "-03:30" is -210 minutes. The offset is
    // subtracted below to reach UTC: 14:30:00+02:00 becomes 12:30:00Z.
    offset = sign * (hours{offsetHours} + minutes{offsetMinutes});
  }
  if (!cursor.atEnd()) {
    return std::nullopt;
  }
  const std::chrono::sys_days day{std::chrono::year{time.year} /
                                  std::chrono::month{static_cast<unsigned>(time.month)} /
                                  std::chrono::day{static_cast<unsigned>(time.day)}};
  const Instant instant =
      day + hours{time.hour} + minutes{time.minute} + seconds{time.second} + fraction - offset;
  return ParsedDate{instant, true};
}

// Local wall-clock forms: with seconds, with minutes, or the date alone.
std::optional<ParsedDate> parseLocalDateTime(std::string_view text) {
  Cursor cursor(text);
  LocalTime time;
  if (!readDate(cursor, time)) {
    return std::nullopt;
  }
  if (cursor.atEnd()) {
    // The second member tells callers whether the text held a time of day: false here for a date
    // alone, true for the other forms.
    return ParsedDate{instantOfLocal(time), false};
  }
  if (!cursor.literal('T') || !cursor.digits(2, time.hour) || !cursor.literal(':') ||
      !cursor.digits(2, time.minute)) {
    return std::nullopt;
  }
  // Seconds may be left out, but a colon after the minutes promises two more digits, so "14:30:"
  // is refused.
  if (cursor.literal(':') && !cursor.digits(2, time.second)) {
    return std::nullopt;
  }
  if (!cursor.atEnd() || !validTime(time.hour, time.minute, time.second)) {
    return std::nullopt;
  }
  return ParsedDate{instantOfLocal(time), true};
}

// Decodes one UTF-8 sequence and sets next to the byte after it. The lead byte gives the length,
// and the shifted mask keeps its payload bits: 0x1F, 0x0F or 0x07 for two, three or four bytes.
// For E3 80 80 the value goes 3, 0xC0, 0x3000. A sequence cut off by the end of the text stops
// there, so next never passes the end.
char32_t codePointAt(std::string_view text, size_t start, size_t& next) {
  const uint8_t lead = static_cast<uint8_t>(text[start]);
  if (lead < 0x80) {
    next = start + 1;
    return lead;
  }
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t value = lead & (0x3F >> (length - 1));
  size_t i = 1;
  for (; i < length && start + i < text.size(); ++i) {
    value = (value << 6) | (static_cast<uint8_t>(text[start + i]) & 0x3F);
  }
  next = start + i;
  return value;
}

// Decodes the code point that ends just before position end (valid UTF-8 assumed).
char32_t codePointBefore(std::string_view text, size_t end, size_t& start) {
  // Steps back over continuation bytes (10xxxxxx) to the lead byte. The end must be above 0, or
  // the subtraction would wrap.
  start = end - 1;
  while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  size_t next = 0;
  return codePointAt(text, start, next);
}

// Unicode white space and line breaks: the separators (Zs, Zl, Zp), the control characters
// U+0009 to U+000D and U+0085.
bool isWhiteSpaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string readFirstLine(const char* path) {
  std::ifstream file(path);
  // A file that can't be opened gives an empty line, which currentTimeZoneName takes as no answer.
  std::string line;
  std::getline(file, line);
  return line;
}

// The zone name inside a path to a compiled zone file (".../zoneinfo/Europe/Berlin").
std::optional<std::string> zoneNameOfPath(std::string_view path) {
  // The longer markers come first; with "zoneinfo/" ahead of them, "zoneinfo/posix/Europe/Berlin"
  // would give "posix/Europe/Berlin".
  for (std::string_view marker : {"zoneinfo/posix/", "zoneinfo/right/", "zoneinfo/"}) {
    const size_t at = path.find(marker);
    if (at != std::string_view::npos) {
      return std::string(path.substr(at + marker.size()));
    }
  }
  return std::nullopt;
}

std::tm localBreakdown(Instant instant) {
  // localtime_r, unlike localtime, need not load the zone, so tzset runs before it. The static
  // initializer does this once, even when several threads arrive together.
  static const bool zoneRead = (tzset(), true);
  (void)zoneRead;
  const std::time_t seconds = secondsOf(instant);
  std::tm fields{};
  localtime_r(&seconds, &fields);
  return fields;
}

}  // namespace

std::optional<ParsedDate> parseDate(std::string_view text) {
  // A text without a zone, such as 2026-11-05T14:30:00, fails here where "Z" or a sign is expected
  // and is then read as local time.
  if (auto parsed = parseInternetDateTime(text)) {
    return parsed;
  }
  return parseLocalDateTime(text);
}

ParsedDate dateField(const nlohmann::json* value, std::string_view key) {
  // An absent member, a value that is not a string and an unreadable date all end in the same
  // failure, which names the key.
  if (value != nullptr && value->is_string()) {
    if (auto parsed = parseDate(value->get_ref<const std::string&>())) {
      return *parsed;
    }
  }
  throw AppleAppsFailure{std::string(key) +
                         " must look like 2026-11-05T14:30, with an offset if it isn't Mac time."};
}

std::optional<std::string> textField(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  const std::string& text = value->get_ref<const std::string&>();
  size_t begin = 0;
  // Both loops step by whole code points, so multi-byte spaces such as U+3000 are trimmed and no
  // character is split.
  while (begin < text.size()) {
    size_t next = 0;
    if (!isWhiteSpaceOrNewline(codePointAt(text, begin, next))) {
      break;
    }
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = 0;
    if (!isWhiteSpaceOrNewline(codePointBefore(text, end, start))) {
      break;
    }
    end = start;
  }
  // Text made of white space alone counts as absent, just like an empty string.
  if (begin == end) {
    return std::nullopt;
  }
  return text.substr(begin, end - begin);
}

std::string formatDate(Instant instant) {
  const std::tm fields = localBreakdown(instant);
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d",
                             fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                             fields.tm_hour, fields.tm_min, fields.tm_sec);
  const long offsetMinutes = fields.tm_gmtoff / 60;
  if (offsetMinutes == 0) {
    std::snprintf(text + length, sizeof text - length, "Z");
  } else {
    // The sign is written apart from the magnitude: -210 minutes becomes "-03:30", whereas
    // dividing the negative number would put a minus in both fields.
    const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    std::snprintf(text + length, sizeof text - length, "%c%02ld:%02ld",
                  offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  return text;
}

std::string currentTimeZoneName() {
  if (const char* tz = std::getenv("TZ")) {
    // An environment setting wins over the system's files. A leading colon is dropped, so
    // ":Europe/Berlin" gives "Europe/Berlin", and an empty value means UTC.
    std::string_view value(tz);
    if (!value.empty() && value.front() == ':') {
      value.remove_prefix(1);
    }
    if (value.empty()) {
      return "UTC";
    }
    if (value.front() == '/') {
      return zoneNameOfPath(value).value_or(std::string(value));
    }
    return std::string(value);
  }
  char target[PATH_MAX];
  // readlink adds no terminating NUL, so the length bounds the view. It returns -1 when the path
  // is not a symbolic link, and the search goes on to the next file.
  const ssize_t length = readlink("/etc/localtime", target, sizeof target - 1);
  if (length > 0) {
    if (auto name = zoneNameOfPath(std::string_view(target, length))) {
      return *name;
    }
  }
  if (std::string name = readFirstLine("/etc/timezone"); !name.empty()) {
    return name;
  }
  return "UTC";
}

LocalTime localTimeOf(Instant instant) {
  const std::tm fields = localBreakdown(instant);
  return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
          fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

Instant instantOfLocal(const LocalTime& local) {
  localBreakdown(Instant{});  // reads the zone once
  std::tm fields{};
  fields.tm_year = local.year - 1900;
  fields.tm_mon = local.month - 1;
  fields.tm_mday = local.day;
  fields.tm_hour = local.hour;
  fields.tm_min = local.minute;
  fields.tm_sec = local.second;
  // With -1, mktime works out whether summer time holds at that local time; a fixed 0 or 1 would
  // shift times in the other part of the year.
  fields.tm_isdst = -1;
  return instantFromSeconds(std::mktime(&fields));
}

Instant startOfLocalDay(Instant instant) {
  LocalTime local = localTimeOf(instant);
  // Midnight is converted afresh because the offset can change during the day. In Berlin on
  // 2026-03-29, noon is at +02:00 and midnight at +01:00, only 11 hours earlier; taking off 12
  // hours would land on the day before.
  local.hour = local.minute = local.second = 0;
  return instantOfLocal(local);
}
