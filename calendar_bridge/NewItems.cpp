/*
 * Builds the iCalendar text of new events and reminders, with the uid and the cleaned text fields
 * that go into them. Each text starts from an empty calendar, to which the item is added and, for
 * times in a named zone, a trimmed copy of that zone's description. Parts handed to libical's add
 * functions belong to the tree, and textOf at the end writes the tree out and frees it. The caller
 * sets the uid in the item beforehand.
 */
#include "calendar_bridge/NewItems.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "calendar_bridge/ICalendarSupport.h"

namespace calendar_bridge {

namespace {

const char* const kProductId = "-//Orvane//orvane-computers//EN";

// The zone new local times are written in: the process's zone by its name, or UTC when libical
// does not know that name (values in UTC still fix the right instant).
struct WritingZone {
  std::string name;
  icaltimezone* zone = nullptr;  // nullptr: write UTC values
};

WritingZone writingZone() {
  WritingZone chosen;
  chosen.name = currentTimeZoneName();
  for (std::string_view utc :
       {"UTC", "Etc/UTC", "Etc/Universal", "Etc/Zulu", "Universal", "Zulu", "Etc/GMT", "GMT"}) {
    // Returning with a null zone makes timeProperty write UTC values and the callers leave out the
    // VTIMEZONE.
    if (chosen.name == utc) {
      return chosen;
    }
  }
  chosen.zone = icaltimezone_get_builtin_timezone(chosen.name.c_str());
  return chosen;
}

icaltimetype utcTime(Instant instant) {
  return icaltime_from_timet_with_zone(secondsOf(instant), 0, icaltimezone_get_utc_timezone());
}

icaltimetype localDate(Instant instant, int extraDays = 0) {
  icaltimetype date = wallTimeIn(instant, nullptr, true);
  if (extraDays != 0) {
    // icaltime_adjust carries over the end of a month or year, so 31 January plus one day becomes
    // 1 February.
    icaltime_adjust(&date, extraDays, 0, 0, 0);
  }
  return date;
}

// A date-time property at the instant, as local wall-clock time with the zone's TZID, or in UTC.
icalproperty* timeProperty(icalproperty* (*make)(icaltimetype), Instant instant,
                           const WritingZone& zone, bool wholeMinutes = false) {
  if (zone.zone == nullptr) {
    icaltimetype time = utcTime(instant);
    if (wholeMinutes) {
      time.second = 0;
    }
    return make(time);
  }
  icaltimetype wall = wallTimeIn(instant, zone.zone, false);
  // The zone is named by the TZID parameter added below instead. It must be the same name that
  // trimmedZoneComponent writes in the VTIMEZONE, or readers can't match the two.
  wall.zone = nullptr;
  if (wholeMinutes) {
    wall.second = 0;
  }
  icalproperty* property = make(wall);
  icalproperty_add_parameter(property, icalparameter_new_tzid(zone.name.c_str()));
  return property;
}

// The last moment an observance of a VTIMEZONE begins; null time when its rule never ends.
icaltimetype lastOnset(icalcomponent* observance) {
  icaltimetype last = icaltime_null_time();
  const auto later = [&](icaltimetype time) {
    if (icaltime_is_null_time(last) || icaltime_compare(time, last) > 0) {
      last = time;
    }
  };
  if (icalproperty* start = icalcomponent_get_first_property(observance, ICAL_DTSTART_PROPERTY)) {
    later(icalproperty_get_dtstart(start));
  }
  for (icalproperty* rdate = icalcomponent_get_first_property(observance, ICAL_RDATE_PROPERTY);
       rdate != nullptr; rdate = icalcomponent_get_next_property(observance, ICAL_RDATE_PROPERTY)) {
    later(icalproperty_get_rdate(rdate).time);
  }
  if (icalproperty* rrule = icalcomponent_get_first_property(observance, ICAL_RRULE_PROPERTY)) {
    const icalrecurrencetype rule = icalproperty_get_rrule(rrule);
    // A rule that ends by COUNT has no UNTIL either, so it also counts as unending here, and its
    // observance is kept.
    if (icaltime_is_null_time(rule.until)) {
      return icaltime_null_time();
    }
    // UNTIL may lie after the true last onset, so the answer is a bound that errs towards keeping
    // an observance.
    later(rule.until);
  }
  return last;
}

// The zone's VTIMEZONE under the plain zone name, without the observances that ended long
// before the item's year; the latest of those stays, so the offset in force is still known.
icalcomponent* trimmedZoneComponent(const WritingZone& zone, int itemYear) {
  // The component belongs to libical's own zone, so the renaming and trimming are done on a copy,
  // which the caller owns.
  icalcomponent* vtimezone = icalcomponent_new_clone(icaltimezone_get_component(zone.zone));
  if (icalproperty* tzid = icalcomponent_get_first_property(vtimezone, ICAL_TZID_PROPERTY)) {
    icalproperty_set_tzid(tzid, zone.name.c_str());
  }
  // Removal waits until the walk is over, because taking a component out while the parent's
  // iterator stands on it would upset the walk.
  std::vector<icalcomponent*> ended;
  icalcomponent* latestEnded = nullptr;
  icaltimetype latestOnset = icaltime_null_time();
  for (icalcomponent* observance = icalcomponent_get_first_component(vtimezone, ICAL_ANY_COMPONENT);
       observance != nullptr;
       observance = icalcomponent_get_next_component(vtimezone, ICAL_ANY_COMPONENT)) {
    const icaltimetype last = lastOnset(observance);
    // For an item in 2025, observances with a last onset in 2024 or later stay, as do those
    // without an end.
    if (icaltime_is_null_time(last) || last.year >= itemYear - 1) {
      continue;
    }
    ended.push_back(observance);
    if (latestEnded == nullptr || icaltime_compare(last, latestOnset) > 0) {
      latestEnded = observance;
      latestOnset = last;
    }
  }
  for (icalcomponent* observance : ended) {
    if (observance != latestEnded) {
      // Removing only detaches the observance from its parent, so it has to be freed separately.
      icalcomponent_remove_component(vtimezone, observance);
      icalcomponent_free(observance);
    }
  }
  return vtimezone;
}

// VERSION and PRODID are both required in a VCALENDAR. The caller owns the result until textOf
// takes it over.
icalcomponent* newCalendar() {
  icalcomponent* calendar = icalcomponent_new(ICAL_VCALENDAR_COMPONENT);
  icalcomponent_add_property(calendar, icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar, icalproperty_new_prodid(kProductId));
  return calendar;
}

void addStamps(icalcomponent* item, const std::string& uid) {
  // The clock is read once, so the three stamps of a new item are equal.
  const icaltimetype now = utcTime(instantFromSeconds(std::time(nullptr)));
  icalcomponent_add_property(item, icalproperty_new_uid(uid.c_str()));
  icalcomponent_add_property(item, icalproperty_new_dtstamp(now));
  icalcomponent_add_property(item, icalproperty_new_created(now));
  icalcomponent_add_property(item, icalproperty_new_lastmodified(now));
}

// Takes over the calendar, which callers must not touch afterwards. The _r function returns a
// buffer that belongs to the caller, so it is copied and then given back to libical.
std::string textOf(icalcomponent* calendar) {
  ComponentPtr owner(calendar);
  char* text = icalcomponent_as_ical_string_r(calendar);
  if (text == nullptr) {
    throw std::runtime_error("the item could not be written as iCalendar");
  }
  std::string result(text);
  icalmemory_free_buffer(text);
  return result;
}

}  // namespace

// The texts later reach libical through c_str(), where a NUL would cut them short. Each NUL
// becomes U+FFFD, three bytes in UTF-8, so the search goes on three bytes further; "a", NUL, "b"
// ends up five bytes long. A missing text stays missing.
std::optional<std::string> storableField(const nlohmann::json* value) {
  std::optional<std::string> text = textField(value);
  for (size_t at = text ? text->find('\0') : std::string::npos; at != std::string::npos;
       at = text->find('\0', at + 3)) {
    text->replace(at, 1, "\xEF\xBF\xBD");
  }
  return text;
}

std::string newUid() {
  uint8_t bytes[16];
  size_t filled = 0;
  // getrandom may be interrupted by a signal or give fewer bytes than asked for, so the loop goes
  // on from where it stopped until it has 16.
  while (filled < sizeof bytes) {
    const ssize_t count = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("no random numbers for a new identifier");
    }
    filled += count;
  }
  // These two bytes carry the marks of a version 4 UUID: the high half of the first becomes 4, and
  // the top two bits of the second become 10. So 0xAB turns into 0x4B and 0xFF into 0xBF.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  // 32 hexadecimal digits, 4 hyphens and the closing NUL make 37.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::string newEventText(const NewEvent& event) {
  const WritingZone zone = writingZone();
  icalcomponent* calendar = newCalendar();
  icalcomponent* vevent = icalcomponent_new(ICAL_VEVENT_COMPONENT);
  addStamps(vevent, event.uid);
  icalcomponent_add_property(vevent, icalproperty_new_summary(event.title.c_str()));
  if (event.allDay) {
    // Dates with the exclusive end: the day after the last day.
    icalcomponent_add_property(vevent, icalproperty_new_dtstart(localDate(event.start)));
    icalcomponent_add_property(vevent, icalproperty_new_dtend(localDate(event.end, 1)));
  } else {
    // An all-day event has no TZID to explain, so only timed events carry a zone description. It
    // is trimmed around the local year of the start.
    if (zone.zone != nullptr) {
      icalcomponent_add_component(calendar,
                                  trimmedZoneComponent(zone, localTimeOf(event.start).year));
    }
    icalcomponent_add_property(vevent, timeProperty(icalproperty_new_dtstart, event.start, zone));
    icalcomponent_add_property(vevent, timeProperty(icalproperty_new_dtend, event.end, zone));
  }
  if (event.location) {
    icalcomponent_add_property(vevent, icalproperty_new_location(event.location->c_str()));
  }
  if (event.notes) {
    icalcomponent_add_property(vevent, icalproperty_new_description(event.notes->c_str()));
  }
  icalcomponent_add_component(calendar, vevent);
  return textOf(calendar);
}

std::string newReminderText(const NewReminder& reminder) {
  const WritingZone zone = writingZone();
  icalcomponent* calendar = newCalendar();
  icalcomponent* vtodo = icalcomponent_new(ICAL_VTODO_COMPONENT);
  addStamps(vtodo, reminder.uid);
  icalcomponent_add_property(vtodo, icalproperty_new_summary(reminder.title.c_str()));
  if (reminder.notes) {
    icalcomponent_add_property(vtodo, icalproperty_new_description(reminder.notes->c_str()));
  }
  icalcomponent_add_property(vtodo, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
  // A reminder without a due time gets neither DUE nor alarm, and one due on a date alone gets a
  // DUE date without an alarm.
  if (reminder.due && !reminder.due->hasTimeOfDay) {
    icalcomponent_add_property(vtodo, icalproperty_new_due(localDate(reminder.due->instant)));
  } else if (reminder.due) {
    const Instant due = reminder.due->instant;
    if (zone.zone != nullptr) {
      icalcomponent_add_component(calendar, trimmedZoneComponent(zone, localTimeOf(due).year));
    }
    icalcomponent_add_property(vtodo, timeProperty(icalproperty_new_due, due, zone, true));
    icalcomponent* alarm = icalcomponent_new(ICAL_VALARM_COMPONENT);
    icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    // A DISPLAY alarm must have a DESCRIPTION, so the title is repeated here.
    icalcomponent_add_property(alarm, icalproperty_new_description(reminder.title.c_str()));
    icaltriggertype trigger;
    // A trigger holds either a time or a duration. The null duration makes this one absolute, and
    // iCalendar wants absolute triggers in UTC, whatever zone DUE is written in.
    trigger.time = utcTime(due);
    trigger.duration = icaldurationtype_null_duration();
    icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
    icalcomponent_add_component(vtodo, alarm);
  }
  icalcomponent_add_component(calendar, vtodo);
  return textOf(calendar);
}

}  // namespace calendar_bridge
