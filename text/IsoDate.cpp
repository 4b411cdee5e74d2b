/*
 * Reads ISO 8601 dates strictly from left to right and writes one fixed UTC form. readIsoDate
 * moves a Cursor over the date, then an optional time and zone, and accepts the text only if
 * nothing is left over. parseInternetDateTime and parseIsoDate both build on it: each checks which
 * parts were present before it computes an instant, the first returning nothing on a mismatch and
 * the second throwing.
 */
#include "text/IsoDate.h"

#include <cstdio>
#include <stdexcept>

namespace text {

namespace {

using namespace std::chrono;

// Reads fixed-width fields from the front of a text; every read fails softly so that a form
// that does not match simply gives nothing.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Takes exactly `count` ASCII digits. On failure the position stays where it was, though `value`
  // may already have been overwritten.
  bool digits(size_t count, int& value) {
    if (text_.size() - position_ < count)
      return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = text_[position_ + i];
      if (c < '0' || c > '9')
        return false;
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

  bool atEnd() const { return position_ == text_.size(); }

 private:
  std::string_view text_;
  size_t position_ = 0;
};

bool readTimeOfDay(Cursor& cursor, IsoDateFields& fields) {
  int hour = 0, minute = 0, second = 0;
  if (!cursor.digits(2, hour) || !cursor.literal(':') || !cursor.digits(2, minute))
    return false;
  fields.hasTimeOfDay = true;
  if (cursor.literal(':')) {
    if (!cursor.digits(2, second))
      return false;
    fields.hasSeconds = true;
  }
  // Second 60 is refused as well, so a leap second cannot be read.
  if (hour > 23 || minute > 59 || second > 59)
    return false;
  fields.timeOfDay = hours{hour} + minutes{minute} + seconds{second};
  if (fields.hasSeconds && cursor.literal('.')) {
    int digit = 0, count = 0;
    // The scale starts at a tenth of a second and shrinks tenfold per digit: ".25" adds 2 x 100 ms
    // and 5 x 10 ms, 250 ms. After nine digits integer division brings it to 0, so further digits
    // are consumed but add nothing.
    nanoseconds scale{100'000'000};
    while (cursor.digits(1, digit)) {
      fields.fraction += digit * scale;
      scale /= 10;
      ++count;
    }
    if (count == 0)
      return false;
    fields.hasFraction = true;
  }
  return true;
}

// A missing zone counts as success and leaves utcOffset empty; stray characters are left for the
// caller's end check.
bool readZone(Cursor& cursor, IsoDateFields& fields) {
  if (cursor.literal('Z')) {
    fields.utcOffset = minutes{0};
    return true;
  }
  int sign = 0;
  if (cursor.literal('+'))
    sign = 1;
  else if (cursor.literal('-'))
    sign = -1;
  else
    return true;  // wall-clock time
  int offsetHours = 0, offsetMinutes = 0;
  if (!cursor.digits(2, offsetHours) || !cursor.literal(':') || !cursor.digits(2, offsetMinutes) ||
      offsetHours > 23 || offsetMinutes > 59) {
    return false;
  }
  // The sign covers hours and minutes together: -05:30 is -330 minutes, not -300 + 30.
  fields.utcOffset = sign * (hours{offsetHours} + minutes{offsetMinutes});
  return true;
}

}  // namespace

std::optional<IsoDateFields> readIsoDate(std::string_view text) {
  Cursor cursor(text);
  IsoDateFields fields;
  int yearValue = 0, monthValue = 0, dayValue = 0;
  if (!cursor.digits(4, yearValue) || !cursor.literal('-') || !cursor.digits(2, monthValue) ||
      !cursor.literal('-') || !cursor.digits(2, dayValue)) {
    return std::nullopt;
  }
  fields.date = year{yearValue} / month{unsigned(monthValue)} / day{unsigned(dayValue)};
  // The digits alone would allow 2026-02-30 or month 13; ok() checks against the calendar, leap
  // years included.
  if (!fields.date.ok())
    return std::nullopt;
  // A zone is looked for only after a time, so in "2026-11-05Z" the Z stays unread and atEnd
  // refuses the text.
  if (cursor.literal('T') && (!readTimeOfDay(cursor, fields) || !readZone(cursor, fields)))
    return std::nullopt;
  if (!cursor.atEnd())
    return std::nullopt;
  return fields;
}

std::optional<sys_time<nanoseconds>> parseInternetDateTime(std::string_view text) {
  auto fields = readIsoDate(text);
  if (!fields || !fields->hasSeconds || !fields->utcOffset)
    return std::nullopt;
  // Local time is UTC plus the offset, so the offset is subtracted: 15:05+01:00 becomes 14:05 UTC.
  return sys_days{fields->date} + fields->timeOfDay + fields->fraction - *fields->utcOffset;
}

std::string isoDateText(system_clock::time_point time) {
  // floor rounds down even before 1970, where a cast would round towards zero: half a second
  // before the epoch must give 23:59:59, not 00:00:00. It also keeps the time of day below from
  // being negative.
  auto wholeSeconds = floor<seconds>(time);
  auto dayStart = floor<days>(wholeSeconds);
  year_month_day date{dayStart};
  hh_mm_ss clock{wholeSeconds - dayStart};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), int(clock.seconds().count()));
  return text;
}

system_clock::time_point parseIsoDate(std::string_view text) {
  auto fields = readIsoDate(text);
  // The only form written ends in "Z" (never +00:00) and has no fraction.
  if (!fields || !fields->hasSeconds || fields->hasFraction || !text.ends_with('Z')) {
    throw std::invalid_argument("not a date of the form 2026-03-01T14:05:09Z: \"" +
                                std::string(text) + "\"");
  }
  // The final Z means the offset is zero, so there is nothing to subtract.
  return sys_days{fields->date} + fields->timeOfDay;
}

}  // namespace text
