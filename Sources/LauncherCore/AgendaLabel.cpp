/*
 * Turns an agenda time into a short label relative to now and reads time stamps back into dates.
 * For the coming hour plain subtraction is enough; otherwise the calling thread's Formatters
 * supply the time of day and the local day numbers of both instants, whose difference picks the
 * prefix. The ICU objects stay until a call on that thread brings another zone or locale. One that
 * could not be created is left null, and the label is built without it.
 */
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
#include "text/IsoDate.h"

namespace launcher::AgendaLabel {

namespace {

constexpr double kHour = 3600;

UDate icuDate(Date date) {
  // ICU counts milliseconds since 1970, so 1.5 seconds becomes 1500.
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
    // ICU calls do nothing when handed a failed status, so it is cleared here; otherwise a
    // calendar failure would cost the date format too.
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

  // The reference holds only until this thread asks for another calendar, which destroys the old
  // objects. Keeping them per thread also lets dayNumber set the shared calendar's time without a
  // lock.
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
    // Minutes are cut, not rounded, and raised to at least 1: 0 to 119 seconds give 1, 150 give 2
    // and 3599 give 59. At 3600, or for a time already past, the day label below is used.
    auto minutes = std::max<long long>(1, static_cast<long long>(seconds / 60));
    return "in " + std::to_string(minutes) + " min";
  }

  Formatters& formatters = Formatters::of(calendar);
  std::string time = formatters.timeOfDay ? formatted(*formatters.timeOfDay, date) : "";
  auto day = formatters.dayNumber(date);
  auto today = formatters.dayNumber(now);
  // Days are compared by number, not by elapsed seconds: at 23:00 a time two hours ahead is
  // Tomorrow. Without both numbers the dated form is used.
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
  auto instant = text::parseInternetDateTime(text);
  if (!instant)
    return std::nullopt;
  return Date(std::chrono::duration<double>(instant->time_since_epoch()));
}

}  // namespace launcher::AgendaLabel
