/*
 * Decides, a year at a time, whether the C library's local time can stand in for libical's, and
 * reads wall times by it where it can. The constructor turns the zone description into a list of
 * observances with their offsets, first and last years and, for a plain yearly rule, month,
 * weekday and position. On the first question about a year, agreesAround computes the onsets of
 * those rules for three years and compares them with what localtime_r reports. instantOf keeps the
 * verdict in an atomic byte per year, so later questions skip that work.
 */
#include "calendar_bridge/LocalZoneReading.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <utility>

#include <libical/ical.h>

namespace calendar_bridge {

namespace {

using std::chrono::sys_days;

constexpr long long kDay = 24 * 60 * 60;

long long secondsOfDay(sys_days day) {
  return static_cast<long long>(day.time_since_epoch().count()) * kDay;
}

// The wall time as seconds since 1970 read at offset zero.
long long wallSeconds(const LocalTime& wall) {
  const std::chrono::year_month_day day{std::chrono::year{wall.year},
                                        std::chrono::month{static_cast<unsigned>(wall.month)},
                                        std::chrono::day{static_cast<unsigned>(wall.day)}};
  return secondsOfDay(sys_days{day}) + wall.hour * 3600LL + wall.minute * 60LL + wall.second;
}

// Gives nothing when localtime_r fails. An empty optional is unequal to a number, so the
// comparisons in agreesAround count a failure as disagreement.
std::optional<long> localOffsetAt(long long seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (localtime_r(&at, &fields) == nullptr) {
    return std::nullopt;
  }
  return fields.tm_gmtoff;
}

// The entries of one of a rule's lists, which end at the first ICAL_RECURRENCE_ARRAY_MAX.
template <size_t size>
size_t entries(const short (&list)[size]) {
  size_t count = 0;
  while (count < size && list[count] != ICAL_RECURRENCE_ARRAY_MAX) {
    ++count;
  }
  return count;
}

}  // namespace

// The day of a plain rule's onset in the year.
sys_days LocalZoneReading::onsetDay(const Observance& observance, int year) {
  // With month 3, weekday 0 and position -1, the year 2024 gives Sunday 31 March; position 2 would
  // give the second Sunday, 10 March.
  const std::chrono::year_month month{std::chrono::year{year},
                                      std::chrono::month{static_cast<unsigned>(observance.month)}};
  const std::chrono::weekday weekday{observance.weekday};
  return observance.position > 0
             ? sys_days{month / weekday[static_cast<unsigned>(observance.position)]}
             : sys_days{month / std::chrono::weekday_last{weekday}};
}

// The instant of a plain rule's onset in the year.
long long LocalZoneReading::onsetIn(const Observance& observance, int year) {
  // The start's time of day is on the clock in force before the change, so subtracting offsetFrom
  // turns it into UTC. An onset at 02:00 with offsetFrom 3600 falls at 01:00 UTC.
  const LocalTime& start = observance.start;
  return secondsOfDay(onsetDay(observance, year)) + start.hour * 3600LL + start.minute * 60LL +
         start.second - observance.offsetFrom;
}

// Reads the description once, keeping no pointer to the component. A single part that can't be
// read makes the whole zone unreadable, and agreesAround then refuses whatever year it is asked
// about.
LocalZoneReading::LocalZoneReading(icalcomponent_impl* zone, std::string name)
    : name_(std::move(name)) {
  if (zone == nullptr) {
    readable_ = false;
    return;
  }
  for (icalcomponent* part = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT);
       part != nullptr; part = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT)) {
    const icalcomponent_kind kind = icalcomponent_isa(part);
    if (kind != ICAL_XSTANDARD_COMPONENT && kind != ICAL_XDAYLIGHT_COMPONENT) {
      continue;
    }
    icalproperty* const from = icalcomponent_get_first_property(part, ICAL_TZOFFSETFROM_PROPERTY);
    icalproperty* const to = icalcomponent_get_first_property(part, ICAL_TZOFFSETTO_PROPERTY);
    icalproperty* const start = icalcomponent_get_first_property(part, ICAL_DTSTART_PROPERTY);
    icalproperty* const rule = icalcomponent_get_first_property(part, ICAL_RRULE_PROPERTY);
    if (from == nullptr || to == nullptr || start == nullptr ||
        icalcomponent_count_properties(part, ICAL_RRULE_PROPERTY) > 1) {
      readable_ = false;  // libical reads it all
      return;
    }
    Observance observance;
    observance.offsetFrom = icalproperty_get_tzoffsetfrom(from);
    observance.offsetTo = icalproperty_get_tzoffsetto(to);
    const icaltimetype startTime = icalproperty_get_dtstart(start);
    observance.start = {startTime.year, startTime.month,  startTime.day,
                        startTime.hour, startTime.minute, startTime.second};
    observance.firstYear = observance.lastYear = startTime.year;
    observance.lastOnset = wallSeconds(observance.start) - observance.offsetFrom;
    // Onsets listed one by one besides the first.
    for (icalproperty* listed = icalcomponent_get_first_property(part, ICAL_RDATE_PROPERTY);
         listed != nullptr; listed = icalcomponent_get_next_property(part, ICAL_RDATE_PROPERTY)) {
      const icaldatetimeperiodtype date = icalproperty_get_rdate(listed);
      // An RDATE value may be a date-time or a period; for a period the time is null and the onset
      // is the period's start.
      const icaltimetype time = icaltime_is_null_time(date.time) ? date.period.start : date.time;
      observance.listed = true;
      observance.firstYear = std::min(observance.firstYear, time.year);
      observance.lastYear = std::max(observance.lastYear, time.year);
      observance.lastOnset = std::max(
          observance.lastOnset,
          wallSeconds({time.year, time.month, time.day, time.hour, time.minute, time.second}) -
              observance.offsetFrom);
    }
    if (rule == nullptr) {
      observances_.push_back(observance);
      continue;
    }
    observance.repeats = true;
    const icalrecurrencetype recurrence = icalproperty_get_rrule(rule);
    // An UNTIL is allowed in a plain rule, since lastYear carries it, but a COUNT is not. The list
    // counts stand before the leap month test, so by_month[0] is looked at only when it holds an
    // entry.
    observance.plain = recurrence.freq == ICAL_YEARLY_RECURRENCE && recurrence.interval == 1 &&
                       recurrence.count == 0 && recurrence.rscale == nullptr &&
                       entries(recurrence.by_month) == 1 && entries(recurrence.by_day) == 1 &&
                       entries(recurrence.by_second) == 0 && entries(recurrence.by_minute) == 0 &&
                       entries(recurrence.by_hour) == 0 && entries(recurrence.by_month_day) == 0 &&
                       entries(recurrence.by_year_day) == 0 &&
                       entries(recurrence.by_week_no) == 0 && entries(recurrence.by_set_pos) == 0 &&
                       !icalrecurrencetype_month_is_leap(recurrence.by_month[0]);
    if (observance.plain) {
      observance.month = icalrecurrencetype_month_month(recurrence.by_month[0]);
      observance.position = icalrecurrencetype_day_position(recurrence.by_day[0]);
      const int weekday = icalrecurrencetype_day_day_of_week(recurrence.by_day[0]);
      // libical numbers Sunday as 1 and chrono as 0. The range tests that follow come before the
      // call of onsetDay, and && stops at the first false one, so a rule without a proper weekday
      // or position isn't computed with.
      observance.weekday = static_cast<unsigned>(weekday - ICAL_SUNDAY_WEEKDAY);
      // Its first onset must be one of its own, as every zone file's rules are.
      observance.plain =
          weekday >= ICAL_SUNDAY_WEEKDAY && weekday <= ICAL_SATURDAY_WEEKDAY &&
          ((observance.position >= 1 && observance.position <= 4) || observance.position == -1) &&
          observance.month == startTime.month &&
          onsetDay(observance, startTime.year) ==
              sys_days{std::chrono::year{startTime.year} /
                       std::chrono::month{static_cast<unsigned>(startTime.month)} /
                       std::chrono::day{static_cast<unsigned>(startTime.day)}};
    }
    // Listed onsets come on top of the yearly ones, and onsetIn knows nothing of them, so an
    // observance that has both is not plain.
    observance.plain = observance.plain && !observance.listed;
    if (recurrence.count != 0 || icaltime_is_null_time(recurrence.until)) {
      // With this year the observance can't count as ended in agreesAround, so its lastOnset is
      // not consulted.
      observance.lastYear = INT_MAX;  // where a counted rule ends is libical's to work out
    } else {
      const icaltimetype& untilTime = recurrence.until;
      const long long until = wallSeconds({untilTime.year, untilTime.month, untilTime.day,
                                           untilTime.hour, untilTime.minute, untilTime.second});
      int untilYear = untilTime.year;
      long long lastOnset = until;  // at the latest
      if (observance.plain) {
        // UNTIL may fall before that year's onset. A last Sunday of October rule that ends on 1
        // June 1995 had its last onset in October 1994, so the year steps back by one.
        if (onsetIn(observance, untilYear) > until) {
          --untilYear;
        }
        lastOnset = onsetIn(observance, untilYear);
      }
      // The first onset and the listed ones were counted above, so the rule's end may move these
      // values later but not earlier.
      observance.lastYear = std::max(observance.lastYear, untilYear);
      observance.lastOnset = std::max(observance.lastOnset, lastOnset);
    }
    observances_.push_back(observance);
  }
}

bool LocalZoneReading::agreesAround(int year) const {
  // The checks reach from the year before to the start of the second year after, so for 2036 they
  // run to 2 January 2038. The table in years_ also has places for 1970 and 2037, which this test
  // leaves to libical.
  if (!readable_ || year < 1971 || year > 2036) {
    return false;
  }
  tzset();  // localtime_r reads the zone as it was last read, whatever TZ says now
  // libical's changes from a year before to a year after: the onsets of the plain rules that hold
  // all through them. Any other part of the description that reaches into them leaves the year
  // to libical. Without rules, the offset is that of the last onset before them.
  struct Change {
    long long at;
    long from;
    long to;
  };
  std::vector<Change> changes;
  const Observance* latest = nullptr;
  for (const Observance& observance : observances_) {
    // For 2020, an observance whose last onset was in 2018 or earlier has no change in the span.
    // It can still supply the offset in force, so the one with the latest onset is remembered.
    if (observance.lastYear < year - 1) {
      if (latest == nullptr || observance.lastOnset > latest->lastOnset) {
        latest = &observance;
      }
      continue;
    }
    if (observance.firstYear > year + 1) {
      continue;
    }
    // What is left touches the span, and must be plain and hold in its first and last year. For
    // 2020 a rule that began in 2020 fails here, as it has no onset in 2019.
    if (!observance.plain || observance.firstYear > year - 1 || observance.lastYear < year + 1) {
      return false;
    }
    for (int around = year - 1; around <= year + 1; ++around) {
      changes.push_back({onsetIn(observance, around), observance.offsetFrom, observance.offsetTo});
    }
  }
  // The changes were added observance by observance, three years of one and then three of the
  // next. The chain test and offsetThen both need them in order of time.
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.at < b.at; });
  // Neighbouring changes must link up: after one from 3600 to 7200, the next must start from 7200.
  // A break means the rules don't describe a single run of offsets.
  for (size_t index = 1; index < changes.size(); ++index) {
    if (changes[index].from != changes[index - 1].to) {
      return false;
    }
  }
  if (changes.empty() && latest == nullptr) {
    return false;
  }
  // Before the first change its own starting offset holds. With no changes, the test above has
  // made sure that latest is set.
  const long fixedOffset = changes.empty() ? latest->offsetTo : changes.front().from;
  // The list is in ascending order, so the last change at or before the instant decides the
  // offset.
  const auto offsetThen = [&](long long at) {
    long offset = fixedOffset;
    for (const Change& change : changes) {
      if (change.at <= at) {
        offset = change.to;
      }
    }
    return offset;
  };
  // The C library must change the offset at those onsets, and nowhere else (looked at every few
  // days, closer than any two changes of a zone ever came).
  for (const Change& change : changes) {
    // Looking at the second before and at the onset itself pins the C library's change to the
    // exact second.
    if (localOffsetAt(change.at - 1) != change.from || localOffsetAt(change.at) != change.to) {
      return false;
    }
  }
  // The extra day on both sides covers wall times near the ends of the span, whose UTC instant can
  // fall on the neighbouring date. Steps of five days make about 220 lookups for the three years.
  const long long first = secondsOfDay(sys_days{std::chrono::year{year - 1} / 1 / 1}) - kDay;
  const long long last = secondsOfDay(sys_days{std::chrono::year{year + 2} / 1 / 1}) + kDay;
  for (long long at = first; at <= last; at += 5 * kDay) {
    if (localOffsetAt(at) != offsetThen(at)) {
      return false;
    }
  }
  return true;
}

std::optional<Instant> LocalZoneReading::instantOf(const LocalTime& wall) const {
  // This also keeps the index below inside years_: 1970 is place 0, and 2037 is place 67.
  if (wall.year < 1970 || wall.year >= 1970 + static_cast<int>(years_.size())) {
    return std::nullopt;
  }
  std::atomic<uint8_t>& year = years_[static_cast<size_t>(wall.year - 1970)];
  // Relaxed order is enough because the byte stands alone: no other data is published through it,
  // and observances_ doesn't change after construction. Two threads that both find 0 do the work
  // twice and store the same verdict.
  uint8_t verdict = year.load(std::memory_order_relaxed);
  if (verdict == 0) {
    verdict = agreesAround(wall.year) ? 1 : 2;
    year.store(verdict, std::memory_order_relaxed);
  }
  return verdict == 1 ? instantOfOnlyReading(wall) : std::nullopt;
}

}  // namespace calendar_bridge
