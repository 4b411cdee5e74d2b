#include "Sources/LauncherCore/AgendaLabel.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "Sources/LauncherCore/UserLocale.h"

namespace launcher::AgendaLabel {

namespace {

constexpr double kHour = 3600;

UDate icuDate(Date date) {
  return secondsSince1970(date) * 1000.0;
}

std::string formatted(icu::DateFormat& format, Date date) {
  icu::UnicodeString text;
  format.format(icuDate(date), text);
  std::string result;
  text.toUTF8String(result);
  return result;
}

// The ICU objects of one calendar. Creating them costs far more than formatting (the pattern
// generator alone loads locale data), and the launcher labels a whole agenda per rebuild, so
// each thread keeps those of the calendar it used last.
struct Formatters {
  std::string zoneId, localeId;
  std::unique_ptr<icu::TimeZone> zone;
  icu::Locale locale;
  std::unique_ptr<icu::Calendar> calendar;
  std::unique_ptr<icu::DateFormat> timeOfDay;
  // The abbreviated weekday, abbreviated month and day in the locale's own order ("Mon, Mar 2").
  std::unique_ptr<icu::SimpleDateFormat> weekdayMonthDay;

  explicit Formatters(const Calendar& from)
      : zoneId(from.timeZone),
        localeId(from.locale),
        zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(from.timeZone))),
        locale(from.locale.c_str()) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.reset(icu::Calendar::createInstance(*zone, locale, status));
    if (U_FAILURE(status))
      calendar.reset();
    timeOfDay.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    if (timeOfDay)
      timeOfDay->setTimeZone(*zone);
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status))
      return;
    icu::UnicodeString pattern = generator->getBestPattern("EEEMMMd", status);
    weekdayMonthDay = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status))
      weekdayMonthDay.reset();
    else
      weekdayMonthDay->setTimeZone(*zone);
  }

  static Formatters& of(const Calendar& calendar) {
    thread_local std::unique_ptr<Formatters> last;
    if (!last || last->zoneId != calendar.timeZone || last->localeId != calendar.locale)
      last = std::make_unique<Formatters>(calendar);
    return *last;
  }

  // The local day number of the date, so that consecutive days differ by one even across
  // daylight-saving changes.
  std::optional<int32_t> dayNumber(Date date) {
    if (!calendar)
      return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(icuDate(date), status);
    int32_t day = calendar->get(UCAL_JULIAN_DAY, status);
    if (U_FAILURE(status))
      return std::nullopt;
    return day;
  }
};

// Reads exactly `count` ASCII digits at `at`, advancing it.
std::optional<int> digits(std::string_view text, size_t& at, size_t count) {
  if (at + count > text.size())
    return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

bool expect(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c)
    return false;
  ++at;
  return true;
}

}  // namespace

Calendar Calendar::current() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  zone->getID(id);
  std::string zoneId;
  id.toUTF8String(zoneId);
  return Calendar{zoneId, userLocaleId(LocaleCategory::times)};
}

std::string when(Date date, Date now, const Calendar& calendar) {
  double seconds = secondsSince1970(date) - secondsSince1970(now);
  if (seconds >= 0 && seconds < kHour) {
    auto minutes = std::max<long long>(1, static_cast<long long>(seconds / 60));
    return "in " + std::to_string(minutes) + " min";
  }

  Formatters& formatters = Formatters::of(calendar);
  std::string time = formatters.timeOfDay ? formatted(*formatters.timeOfDay, date) : "";
  auto day = formatters.dayNumber(date);
  auto today = formatters.dayNumber(now);
  if (day && today) {
    if (*day == *today)
      return "Today " + time;
    if (*day == *today + 1)
      return "Tomorrow " + time;
    if (*day == *today - 1)
      return "Yesterday " + time;
  }
  const std::string weekday =
      formatters.weekdayMonthDay ? formatted(*formatters.weekdayMonthDay, date) : "";
  return weekday + " " + time;
}

std::optional<Date> parse(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  size_t at = 0;
  auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-'))
    return std::nullopt;
  auto month = digits(text, at, 2);
  if (!month || !expect(text, at, '-'))
    return std::nullopt;
  auto day = digits(text, at, 2);
  if (!day || !expect(text, at, 'T'))
    return std::nullopt;
  auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ':'))
    return std::nullopt;
  auto minute = digits(text, at, 2);
  if (!minute || !expect(text, at, ':'))
    return std::nullopt;
  auto second = digits(text, at, 2);
  if (!second)
    return std::nullopt;

  double fraction = 0;
  if (expect(text, at, '.')) {
    double scale = 0.1;
    size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first)
      return std::nullopt;
  }

  int offsetMinutes = 0;
  if (expect(text, at, 'Z')) {
    // UTC
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int sign = text[at] == '-' ? -1 : 1;
    ++at;
    auto offsetHours = digits(text, at, 2);
    if (!offsetHours || !expect(text, at, ':'))
      return std::nullopt;
    auto offsetMins = digits(text, at, 2);
    if (!offsetMins || *offsetHours > 23 || *offsetMins > 59)
      return std::nullopt;
    offsetMinutes = sign * (*offsetHours * 60 + *offsetMins);
  } else {
    return std::nullopt;
  }
  if (at != text.size())
    return std::nullopt;

  std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                                   std::chrono::day(*day)};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;
  double seconds =
      static_cast<double>(std::chrono::sys_days(date).time_since_epoch().count()) * 86'400.0 +
      *hour * 3600.0 + *minute * 60.0 + *second - offsetMinutes * 60.0 + fraction;
  return dateFromSecondsSince1970(seconds);
}

}  // namespace launcher::AgendaLabel
