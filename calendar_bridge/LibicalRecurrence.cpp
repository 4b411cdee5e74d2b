#include "calendar_bridge/LibicalRecurrence.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>

namespace calendar_bridge {

namespace {

// A rule of hours or shorter is walked this many of its finest steps at a time: about a quarter
// of a second of libical's work.
constexpr long long kStepsPerChunk = 100000;
// Chunks in a row without a start in the window after which such a rule is given up.
constexpr int kIdleChunks = 3;
// How far past the window's end a rule may be walked.
constexpr std::chrono::days kPastTheWindow{2};
constexpr long long kDaySeconds = 86400;

struct RecurrenceIteratorDeleter {
  void operator()(icalrecur_iterator* iterator) const { icalrecur_iterator_free(iterator); }
};
using RuleIterator = std::unique_ptr<icalrecur_iterator, RecurrenceIteratorDeleter>;

// A start for libical's iterator that lies a whole number of the rule's periods after dtstart
// and at least one period before threshold, so that skipping to it loses no occurrence at or
// after threshold and keeps the rule's phase. Rules of hours or shorter are walked from dtstart:
// libical steps them in a way that skipping would not reproduce.
std::optional<icaltimetype> skippedStart(const icalrecurrencetype& rule, icaltimetype dtstart,
                                         const icaltimetype& threshold) {
  const int interval = std::max<int>(1, rule.interval);
  icaltimetype start = dtstart;
  switch (rule.freq) {
    case ICAL_DAILY_RECURRENCE:
    case ICAL_WEEKLY_RECURRENCE: {
      const int period = interval * (rule.freq == ICAL_WEEKLY_RECURRENCE ? 7 : 1);
      const int periods =
          static_cast<int>((civilDay(threshold) - civilDay(dtstart)).count()) / period - 2;
      if (periods <= 0) {
        return std::nullopt;
      }
      icaltime_adjust(&start, periods * period, 0, 0, 0);
      return start;
    }
    case ICAL_MONTHLY_RECURRENCE: {
      const int months = (threshold.year - dtstart.year) * 12 + (threshold.month - dtstart.month);
      const int periods = months / interval - 2;
      if (periods <= 0) {
        return std::nullopt;
      }
      const int month = dtstart.month - 1 + periods * interval;
      start.year += month / 12;
      start.month = month % 12 + 1;
      start.day = 1;
      return start;
    }
    case ICAL_YEARLY_RECURRENCE: {
      const int periods = (threshold.year - dtstart.year) / interval - 2;
      if (periods <= 0) {
        return std::nullopt;
      }
      start.year += periods * interval;
      start.month = 1;
      start.day = 1;
      return start;
    }
    default:
      return std::nullopt;
  }
}

bool isSubDaily(const icalrecurrencetype& rule) {
  return rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE ||
         rule.freq == ICAL_HOURLY_RECURRENCE;
}

long long unitSeconds(icalrecurrencetype_frequency frequency) {
  switch (frequency) {
    case ICAL_SECONDLY_RECURRENCE:
      return 1;
    case ICAL_MINUTELY_RECURRENCE:
      return 60;
    default:
      return 3600;
  }
}

// The step libical walks the rule in: its frequency's unit, or a finer one that a BY part lists.
long long finestStepSeconds(const icalrecurrencetype& rule) {
  if (!isEmptyRulePart(rule.by_second)) {
    return 1;
  }
  return std::min(unitSeconds(rule.freq), isEmptyRulePart(rule.by_minute) ? 3600LL : 60LL);
}

bool hasByParts(const icalrecurrencetype& rule) {
  for (const short* part :
       {rule.by_second, rule.by_minute, rule.by_hour, rule.by_day, rule.by_month_day,
        rule.by_year_day, rule.by_week_no, rule.by_month, rule.by_set_pos}) {
    if (!isEmptyRulePart(part)) {
      return true;
    }
  }
  return false;
}

// Wall-clock seconds since 1970, as libical counts when it steps a rule: without the zone.
long long wallSeconds(const icaltimetype& time) {
  return civilDay(time).time_since_epoch().count() * kDaySeconds + time.hour * 3600LL +
         time.minute * 60LL + time.second;
}

icaltimetype wallAfter(icaltimetype time, long long seconds) {
  icaltime_adjust(&time, static_cast<int>(seconds / kDaySeconds), 0, 0,
                  static_cast<int>(seconds % kDaySeconds));
  return time;
}

// The instant past which the rule's own UNTIL ends it, compared the way UNTIL is written.
std::optional<Instant> untilInstant(const icalrecurrencetype& rule, const ZonedTime& dtstart) {
  if (icaltime_is_null_time(rule.until)) {
    return std::nullopt;
  }
  if (rule.until.is_date) {
    return instantOf(rule.until, nullptr) + std::chrono::days{1};
  }
  return instantOf(rule.until,
                   icaltime_is_utc(rule.until) ? icaltimezone_get_utc_timezone() : dtstart.zone);
}

// The rule ending at the wall-clock time `last` in dtstart's form, unless its own UNTIL ends it
// first (then endsOnItsOwn), and without COUNT, which libical does not take beside an UNTIL:
// the walk counts instead.
struct BoundedRule {
  icalrecurrencetype rule;
  bool endsOnItsOwn = false;
};

BoundedRule endingAt(const icalrecurrencetype& rule, const ZonedTime& dtstart,
                     const icaltimetype& last) {
  BoundedRule bounded{rule};
  bounded.rule.count = 0;
  icaltimetype zonedLast = last;
  zonedLast.zone = dtstart.time.zone;
  const auto own = untilInstant(rule, dtstart);
  bounded.endsOnItsOwn = own && *own <= instantOf(zonedLast, dtstart.zone);
  if (!bounded.endsOnItsOwn) {
    bounded.rule.until = last;
  } else if (last.zone == nullptr && !last.is_date && !rule.until.is_date) {
    // A walk in wall-clock time ends at the wall-clock time of the rule's own end.
    bounded.rule.until = wallTimeIn(*own, dtstart.zone, false);
    bounded.rule.until.zone = nullptr;
  }
  return bounded;
}

// Takes the starts of a walk: those at or after notBefore are kept, and the walk ends at the
// first one at or after `before`, or once the rule's COUNT is used up.
class StartTaker {
 public:
  StartTaker(const icalrecurrencetype& rule, const ZonedTime& dtstart, Instant notBefore,
             Instant before, std::vector<RuleStart>& starts)
      : dtstart_(dtstart),
        notBefore_(notBefore),
        before_(before),
        starts_(starts),
        counting_(rule.count != 0),
        remaining_(rule.count) {}

  // Occurrences that the COUNT has counted without a walk.
  void counted(long long occurrences) { remaining_ -= occurrences; }
  bool countUsedUp() const { return counting_ && remaining_ <= 0; }

  // Walks the iterator to its end; false once the walk is over.
  bool walk(icalrecur_iterator* iterator) {
    for (icaltimetype next = icalrecur_iterator_next(iterator); !icaltime_is_null_time(next);
         next = icalrecur_iterator_next(iterator)) {
      if (counting_ && remaining_-- <= 0) {
        return false;
      }
      next.zone = dtstart_.time.zone;
      const Instant start = instantOf(next, dtstart_.zone);
      if (start >= before_) {
        return false;
      }
      if (start >= notBefore_) {
        if (starts_.size() >= kMostStartsHeld) {
          throw TooManyOccurrences{};
        }
        starts_.push_back({next, start});
        foundInWindow_ = true;
      }
    }
    return !countUsedUp();
  }

  // Whether the walk found a start in the window since the last call.
  bool foundInWindow() { return std::exchange(foundInWindow_, false); }

 private:
  ZonedTime dtstart_;
  Instant notBefore_;
  Instant before_;
  std::vector<RuleStart>& starts_;
  bool counting_;
  long long remaining_;
  bool foundInWindow_ = false;
};

// Days, weeks, months and years: one walk, skipped ahead where the rule allows and ending a
// little past the window.
void walkDaysOrLonger(const icalrecurrencetype& rule, const ZonedTime& dtstart, Instant notBefore,
                      Instant before, std::vector<RuleStart>& starts) {
  const icaltimetype last = wallTimeIn(before + kPastTheWindow, dtstart.zone, dtstart.time.is_date);
  const icalrecurrencetype bounded = endingAt(rule, dtstart, last).rule;
  RuleIterator iterator(icalrecur_iterator_new(bounded, dtstart.time));
  if (!iterator) {
    return;
  }
  if (rule.count == 0) {
    const icaltimetype threshold = wallTimeIn(notBefore, dtstart.zone, dtstart.time.is_date);
    if (auto skipTo = skippedStart(rule, dtstart.time, threshold)) {
      if (!icalrecur_iterator_set_start(iterator.get(), *skipTo)) {
        iterator.reset(icalrecur_iterator_new(bounded, dtstart.time));
      }
    }
  }
  StartTaker(rule, dtstart, notBefore, before, starts).walk(iterator.get());
}

// Hours, minutes and seconds: walked in chunks, each a whole number of the rule's periods and a
// fresh iterator from where the last one ended, which libical steps as it would have stepped on.
void walkSubDaily(const icalrecurrencetype& rule, const ZonedTime& dtstart, Instant notBefore,
                  Instant before, std::vector<RuleStart>& starts) {
  const long long period = std::max<long long>(1, rule.interval) * unitSeconds(rule.freq);
  // A date start steps whole days, so it restarts only where the periods meet midnight again.
  const long long stride = dtstart.time.is_date ? std::lcm(period, kDaySeconds) : period;
  const long long chunk = stride * std::max(1LL, kStepsPerChunk * finestStepSeconds(rule) / stride);
  StartTaker taker(rule, dtstart, notBefore, before, starts);
  // Stepped in wall-clock time without the zone: libical moves a step that falls into the hour
  // skipped in spring, and every later step with it, so a series walked with the zone would
  // depend on where its walk began. Each start keeps its wall-clock time, as the standard has it.
  icaltimetype cursor = dtstart.time;
  cursor.zone = nullptr;
  // Periods before the window are skipped unless the rule counts occurrences that only a walk
  // finds: with COUNT and no BY part, each period is one occurrence.
  if (rule.count == 0 || !hasByParts(rule)) {
    const icaltimetype threshold = wallTimeIn(notBefore, dtstart.zone, dtstart.time.is_date);
    const long long strides = (wallSeconds(threshold) - wallSeconds(cursor)) / stride - 2;
    if (strides > 0) {
      taker.counted(strides * (stride / period));
      if (taker.countUsedUp()) {
        return;
      }
      cursor = wallAfter(cursor, strides * stride);
    }
  }
  icaltimetype windowEnd = wallTimeIn(before + kPastTheWindow, dtstart.zone, dtstart.time.is_date);
  windowEnd.zone = nullptr;
  for (int idle = 0; idle < kIdleChunks;) {
    icaltimetype last = wallAfter(cursor, chunk - 1);
    if (wallSeconds(last) > wallSeconds(windowEnd)) {
      last = windowEnd;  // a chunk of a rule of hours may be years long
    }
    const BoundedRule bounded = endingAt(rule, dtstart, last);
    RuleIterator iterator(icalrecur_iterator_new(bounded.rule, cursor));
    if (!iterator || !taker.walk(iterator.get()) || bounded.endsOnItsOwn ||
        instantOf(last, dtstart.zone) >= before) {
      return;  // the rule, its UNTIL or the window ended
    }
    idle = taker.foundInWindow() ? 0 : idle + 1;
    cursor = wallAfter(cursor, chunk);
  }
}

}  // namespace

void appendLibicalRuleStarts(const icalrecurrencetype& rule, const ZonedTime& dtstart,
                             Instant notBefore, Instant before, std::vector<RuleStart>& starts) {
  if (isSubDaily(rule)) {
    walkSubDaily(rule, dtstart, notBefore, before, starts);
  } else {
    walkDaysOrLonger(rule, dtstart, notBefore, before, starts);
  }
}

}  // namespace calendar_bridge
