#include "Sources/OrvaneLauncher/Views/RelativeAge.h"

#include <cmath>
#include <memory>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>

namespace launcher {

std::string relativeAge(Date date, Date now, const AgendaLabel::Calendar& calendar) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale(calendar.locale.c_str());
  std::unique_ptr<icu::Calendar> counter(icu::Calendar::createInstance(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(calendar.timeZone)), locale,
      status));
  icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_LONG,
                                           UDISPCTX_CAPITALIZATION_NONE, status);
  if (U_FAILURE(status)) {
    return {};
  }
  const UDate from = std::round(secondsSince1970(now) * 1000.0);
  const UDate to = std::round(secondsSince1970(date) * 1000.0);
  counter->setTime(from, status);
  const struct {
    UCalendarDateFields field;
    URelativeDateTimeUnit unit;
  } units[] = {
      {UCAL_YEAR, UDAT_REL_UNIT_YEAR},         {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
      {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK}, {UCAL_DATE, UDAT_REL_UNIT_DAY},
      {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},  {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
      {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
  };
  int32_t offset = 0;
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  for (const auto& candidate : units) {
    // Each difference moves the counter on by it, so the next unit counts only what is left.
    offset = counter->fieldDifference(to, candidate.field, status);
    unit = candidate.unit;
    if (U_FAILURE(status)) {
      return {};
    }
    if (offset != 0) {
      break;
    }
  }
  icu::UnicodeString text;
  formatter.format(static_cast<double>(offset), unit, text, status);
  if (U_FAILURE(status)) {
    return {};
  }
  std::string result;
  text.toUTF8String(result);
  return result;
}

}  // namespace launcher
