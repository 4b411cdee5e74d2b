#include "calendar_bridge/RecurrenceRule.h"

#include "calendar_bridge/LibicalRecurrence.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

namespace calendar_bridge {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

// A daily rule without BY parts, a weekly one whose only BY part is a list of plain weekdays,
// or a monthly one whose only BY part is a list of weekdays, each plain or the nth of the month;
// all without COUNT: the common rules, whose occurrences are simple date steps. Rules that mix a
// date UNTIL with a timed start, or weeks of several that start on another day than Monday, are
// left to libical, whose reading of them is kept.
bool isSimpleRule(const icalrecurrencetype& rule, const icaltimetype& dtstart) {
  if (rule.count != 0 || rule.rscale != nullptr ||
      (rule.freq != ICAL_DAILY_RECURRENCE && rule.freq != ICAL_WEEKLY_RECURRENCE &&
       rule.freq != ICAL_MONTHLY_RECURRENCE)) {
    return false;
  }
  if (!icaltime_is_null_time(rule.until) && rule.until.is_date != dtstart.is_date) {
    return false;
  }
  if (rule.freq == ICAL_WEEKLY_RECURRENCE && rule.interval > 1 &&
      rule.week_start != ICAL_MONDAY_WEEKDAY && rule.week_start != ICAL_NO_WEEKDAY) {
    return false;
  }
  if (!isEmptyRulePart(rule.by_second) || !isEmptyRulePart(rule.by_minute) ||
      !isEmptyRulePart(rule.by_hour) || !isEmptyRulePart(rule.by_month_day) ||
      !isEmptyRulePart(rule.by_year_day) || !isEmptyRulePart(rule.by_week_no) ||
      !isEmptyRulePart(rule.by_month) || !isEmptyRulePart(rule.by_set_pos)) {
    return false;
  }
  if (rule.freq == ICAL_DAILY_RECURRENCE) {
    return isEmptyRulePart(rule.by_day);
  }
  for (int i = 0; i < ICAL_BY_DAY_SIZE && rule.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
    const int position = icalrecurrencetype_day_position(rule.by_day[i]);
    if (rule.freq == ICAL_WEEKLY_RECURRENCE ? position != 0 : std::abs(position) > 5) {
      return false;
    }
  }
  return true;
}

// libical numbers weekdays from Sunday = 1.
int icalWeekday(sys_days day) {
  return static_cast<int>(std::chrono::weekday{day}.c_encoding()) + 1;
}

icaltimetype onDay(icaltimetype time, sys_days day) {
  const std::chrono::year_month_day date{day};
  time.year = static_cast<int>(date.year());
  time.month = static_cast<int>(static_cast<unsigned>(date.month()));
  time.day = static_cast<int>(static_cast<unsigned>(date.day()));
  return time;
}

// Whether the occurrence lies beyond the rule's UNTIL, compared the way UNTIL is written: as a
// date, as an instant in UTC, or as wall-clock time.
bool pastUntil(const icalrecurrencetype& rule, const icaltimetype& occurrence, Instant start) {
  const icaltimetype& until = rule.until;
  if (icaltime_is_null_time(until)) {
    return false;
  }
  if (until.is_date) {
    return civilDay(occurrence) > civilDay(until);
  }
  if (icaltime_is_utc(until)) {
    return start > instantOf(until, icaltimezone_get_utc_timezone());
  }
  icaltimetype wall = occurrence;
  wall.zone = nullptr;
  icaltimetype limit = until;
  limit.zone = nullptr;
  return icaltime_compare(wall, limit) > 0;
}

// Appends the start of the series on the day; false instead once the starts reach `before` or
// pass the rule's UNTIL, which ends the stepping.
bool appendStartOn(sys_days day, const icalrecurrencetype& rule, const ZonedTime& dtstart,
                   Instant before, std::vector<RuleStart>& starts) {
  const icaltimetype occurrence = onDay(dtstart.time, day);
  const Instant start = instantOf(occurrence, dtstart.zone);
  if (start >= before || pastUntil(rule, occurrence, start)) {
    return false;
  }
  starts.push_back({occurrence, start});
  return true;
}

void appendSimpleRuleStarts(const icalrecurrencetype& rule, const ZonedTime& dtstart,
                            Instant notBefore, Instant before, std::vector<RuleStart>& starts) {
  const int interval = std::max<int>(1, rule.interval);
  const sys_days first = civilDay(dtstart.time);
  const sys_days threshold = civilDay(wallTimeIn(notBefore, dtstart.zone, true));
  const bool weekly = rule.freq == ICAL_WEEKLY_RECURRENCE;
  const int periodDays = interval * (weekly ? 7 : 1);

  bool weekdays[8] = {};
  bool anyWeekday = false;
  for (int i = 0; weekly && i < ICAL_BY_DAY_SIZE && rule.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX;
       ++i) {
    weekdays[icalrecurrencetype_day_day_of_week(rule.by_day[i])] = true;
    anyWeekday = true;
  }
  // Weekly periods with chosen weekdays run from the week start (WKST) on or before dtstart.
  sys_days periodStart = first;
  if (anyWeekday) {
    const int weekStart =
        rule.week_start == ICAL_NO_WEEKDAY ? ICAL_MONDAY_WEEKDAY : rule.week_start;
    periodStart -= days{(icalWeekday(first) - weekStart + 7) % 7};
  }
  // Skip whole periods that end before the threshold.
  long long period = std::max<long long>(0, (threshold - periodStart).count() / periodDays - 1);

  for (;; ++period) {
    const sys_days base = periodStart + days{period * periodDays};
    const int span = anyWeekday ? 7 : 1;
    for (int offset = 0; offset < span; ++offset) {
      const sys_days day = base + days{offset};
      if (day < first || (anyWeekday && !weekdays[icalWeekday(day)])) {
        continue;
      }
      if (!appendStartOn(day, rule, dtstart, before, starts)) {
        return;
      }
    }
  }
}

// The days of the month that a simple monthly rule picks, in order: each weekday of BYDAY, all
// of them or the nth (from the end when negative), else the day of the month of dtstart.
std::vector<sys_days> monthlyDays(const icalrecurrencetype& rule, std::chrono::year_month month,
                                  std::chrono::day dayOfStart) {
  using std::chrono::weekday;
  std::vector<sys_days> picked;
  if (isEmptyRulePart(rule.by_day)) {
    if (const auto date = month / dayOfStart; date.ok()) {
      picked.push_back(sys_days{date});  // months without that day have no occurrence
    }
    return picked;
  }
  const sys_days firstOfMonth{month / 1};
  const sys_days lastOfMonth{month / std::chrono::last};
  for (int i = 0; i < ICAL_BY_DAY_SIZE && rule.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
    const weekday chosen{static_cast<unsigned>(icalrecurrencetype_day_day_of_week(rule.by_day[i]) -
                                               1)};  // libical: Sunday = 1
    const int position = icalrecurrencetype_day_position(rule.by_day[i]);
    const sys_days firstOne = firstOfMonth + (chosen - weekday{firstOfMonth});
    const sys_days lastOne = lastOfMonth - (weekday{lastOfMonth} - chosen);
    if (position == 0) {
      for (sys_days day = firstOne; day <= lastOfMonth; day += days{7}) {
        picked.push_back(day);
      }
    } else {
      const sys_days day =
          position > 0 ? firstOne + days{7 * (position - 1)} : lastOne - days{7 * (-position - 1)};
      if (day >= firstOfMonth && day <= lastOfMonth) {
        picked.push_back(day);
      }
    }
  }
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  return picked;
}

void appendMonthlyRuleStarts(const icalrecurrencetype& rule, const ZonedTime& dtstart,
                             Instant notBefore, Instant before, std::vector<RuleStart>& starts) {
  using std::chrono::months;
  const int interval = std::max<int>(1, rule.interval);
  const sys_days first = civilDay(dtstart.time);
  const std::chrono::year_month_day firstDate{first};
  const std::chrono::year_month firstMonth = firstDate.year() / firstDate.month();
  const std::chrono::year_month_day threshold{civilDay(wallTimeIn(notBefore, dtstart.zone, true))};
  // Past the last day any start before `before` can fall on, whatever the zone.
  const sys_days beyond = civilDay(wallTimeIn(before, dtstart.zone, true)) + days{2};
  // Skip whole periods that end before the threshold.
  const int monthsToThreshold =
      (static_cast<int>(threshold.year()) - static_cast<int>(firstDate.year())) * 12 +
      static_cast<int>(static_cast<unsigned>(threshold.month())) -
      static_cast<int>(static_cast<unsigned>(firstDate.month()));
  for (int period = std::max(0, monthsToThreshold / interval - 1);; ++period) {
    const std::chrono::year_month month = firstMonth + months{period * interval};
    if (sys_days{month / 1} > beyond) {
      return;
    }
    for (const sys_days day : monthlyDays(rule, month, firstDate.day())) {
      if (day >= first && !appendStartOn(day, rule, dtstart, before, starts)) {
        return;
      }
    }
  }
}

}  // namespace

void appendRuleStarts(const icalrecurrencetype& rule, const ZonedTime& dtstart, Instant notBefore,
                      Instant before, std::vector<RuleStart>& starts, RuleExpansion expansion) {
  if (expansion == RuleExpansion::fastest && isSimpleRule(rule, dtstart.time)) {
    if (rule.freq == ICAL_MONTHLY_RECURRENCE) {
      appendMonthlyRuleStarts(rule, dtstart, notBefore, before, starts);
    } else {
      appendSimpleRuleStarts(rule, dtstart, notBefore, before, starts);
    }
  } else {
    appendLibicalRuleStarts(rule, dtstart, notBefore, before, starts);
  }
}

}  // namespace calendar_bridge
