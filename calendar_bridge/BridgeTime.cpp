#include "calendar_bridge/BridgeTime.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "calendar_bridge/AppleAppsFailure.h"
#include "text/IsoDate.h"

namespace calendar_bridge {

namespace {

using std::chrono::milliseconds;

// The wall-clock reading of a date and time written without a zone.
LocalTime localTimeOfFields(const text::IsoDateFields& fields) {
  const std::chrono::hh_mm_ss time{fields.timeOfDay};
  return {int(fields.date.year()),          int(unsigned(fields.date.month())),
          int(unsigned(fields.date.day())), int(time.hours().count()),
          int(time.minutes().count()),      int(time.seconds().count())};
}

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
  std::string line;
  std::getline(file, line);
  return line;
}

// The zone name inside a path to a compiled zone file (".../zoneinfo/Europe/Berlin").
std::optional<std::string> zoneNameOfPath(std::string_view path) {
  for (std::string_view marker : {"zoneinfo/posix/", "zoneinfo/right/", "zoneinfo/"}) {
    const size_t at = path.find(marker);
    if (at != std::string_view::npos) {
      return std::string(path.substr(at + marker.size()));
    }
  }
  return std::nullopt;
}

// The C library reads the local zone when first asked; localtime_r does not ask.
void readZoneOnce() {
  static const bool zoneRead = (tzset(), true);
  (void)zoneRead;
}

std::tm localBreakdown(Instant instant) {
  readZoneOnce();
  const std::time_t seconds = secondsOf(instant);
  std::tm fields{};
  localtime_r(&seconds, &fields);
  return fields;
}

// The wall-clock time as mktime takes it, the zone to tell whether summer time holds.
std::tm fieldsOf(const LocalTime& local) {
  std::tm fields{};
  fields.tm_year = local.year - 1900;
  fields.tm_mon = local.month - 1;
  fields.tm_mday = local.day;
  fields.tm_hour = local.hour;
  fields.tm_min = local.minute;
  fields.tm_sec = local.second;
  fields.tm_isdst = -1;
  return fields;
}

}  // namespace

std::optional<ParsedDate> parseDate(std::string_view text) {
  const auto fields = text::readIsoDate(text);
  if (!fields || fields->date.year() < std::chrono::year{1}) {
    return std::nullopt;
  }
  // Forms with "Z" or an offset, with or without fractional seconds: the text fixes the instant.
  if (fields->utcOffset) {
    if (!fields->hasSeconds) {
      return std::nullopt;
    }
    return ParsedDate{std::chrono::floor<milliseconds>(*text::parseInternetDateTime(text)), true};
  }
  // Local wall-clock forms: with seconds, with minutes, or the date alone.
  if (fields->hasFraction) {
    return std::nullopt;
  }
  return ParsedDate{instantOfLocal(localTimeOfFields(*fields)), fields->hasTimeOfDay};
}

ParsedDate dateField(const nlohmann::json* value, std::string_view key) {
  if (value != nullptr && value->is_string()) {
    if (auto parsed = parseDate(value->get_ref<const std::string&>())) {
      return *parsed;
    }
  }
  throw AppleAppsFailure::notADate(key);
}

std::optional<std::string> textField(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  const std::string& text = value->get_ref<const std::string&>();
  size_t begin = 0;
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
    const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    std::snprintf(text + length, sizeof text - length, "%c%02ld:%02ld",
                  offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  return text;
}

std::string currentTimeZoneName() {
  if (const char* tz = std::getenv("TZ")) {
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
  readZoneOnce();
  std::tm fields = fieldsOf(local);
  return instantFromSeconds(std::mktime(&fields));
}

std::optional<Instant> instantOfOnlyReading(const LocalTime& local) {
  readZoneOnce();
  const std::tm asked = fieldsOf(local);
  std::tm fields = asked;
  const std::time_t seconds = std::mktime(&fields);
  // mktime moves a time the zone skips to another: a time that was moved has no reading.
  if (seconds == -1 || fields.tm_year != asked.tm_year || fields.tm_mon != asked.tm_mon ||
      fields.tm_mday != asked.tm_mday || fields.tm_hour != asked.tm_hour ||
      fields.tm_min != asked.tm_min || fields.tm_sec != asked.tm_sec) {
    return std::nullopt;
  }
  const auto offsetAt = [](std::time_t at) -> std::optional<long> {
    std::tm around{};
    if (localtime_r(&at, &around) == nullptr) {
      return std::nullopt;
    }
    return around.tm_gmtoff;
  };
  // Another reading would be at another offset the zone has near it: the wall time read at
  // the offset of the day before or after, if the zone has that offset then.
  constexpr std::time_t kDay = 24 * 60 * 60;
  const std::time_t wallSeconds = seconds + fields.tm_gmtoff;
  for (const std::time_t around : {seconds - kDay, seconds + kDay}) {
    const std::optional<long> offset = offsetAt(around);
    if (!offset) {
      return std::nullopt;
    }
    if (*offset != fields.tm_gmtoff && offsetAt(wallSeconds - *offset) == offset) {
      return std::nullopt;  // a time the zone repeats
    }
  }
  return instantFromSeconds(seconds);
}

Instant startOfLocalDay(Instant instant) {
  LocalTime local = localTimeOf(instant);
  local.hour = local.minute = local.second = 0;
  return instantOfLocal(local);
}

}  // namespace calendar_bridge
