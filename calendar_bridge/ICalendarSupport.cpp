#include "calendar_bridge/ICalendarSupport.h"

#include <string>
#include <unordered_map>

#include "text/UnicodeText.h"

namespace calendar_bridge {

namespace {

icaltimezone* knownZone(const std::string& name) {
  // libical keeps known zones for the whole process; a name that is not one is remembered too.
  static std::unordered_map<std::string, icaltimezone*> cache;
  const auto found = cache.find(name);
  if (found != cache.end()) {
    return found->second;
  }
  icaltimezone* zone = icaltimezone_get_builtin_timezone(name.c_str());
  cache.emplace(name, zone);
  return zone;
}

}  // namespace

ComponentPtr parseICalendar(const std::string& text) {
  static const bool quiet = (icalerror_set_errors_are_fatal(0), true);
  (void)quiet;
  return ComponentPtr(icalparser_parse_string(text.c_str()));
}

ComponentPtr parseICalendar(std::string_view text) {
  return parseICalendar(std::string(text));
}

void forEachComponent(icalcomponent* root, icalcomponent_kind kind,
                      const std::function<void(icalcomponent*)>& visit) {
  if (root == nullptr) {
    return;
  }
  if (icalcomponent_isa(root) == kind) {
    visit(root);
    return;
  }
  for (icalcomponent* child = icalcomponent_get_first_component(root, ICAL_ANY_COMPONENT);
       child != nullptr; child = icalcomponent_get_next_component(root, ICAL_ANY_COMPONENT)) {
    const icalcomponent_kind childKind = icalcomponent_isa(child);
    if (childKind == kind) {
      visit(child);
    } else if (childKind == ICAL_VCALENDAR_COMPONENT) {
      forEachComponent(child, kind, visit);
    }
  }
}

icaltimezone* knownZoneNamed(std::string_view name) {
  if (icaltimezone* zone = knownZone(std::string(name))) {
    return zone;
  }
  // Ids such as "/freeassociation.sourceforge.net/Europe/Berlin" end in a zone's name.
  for (size_t slash = name.find('/'); slash != std::string_view::npos;
       slash = name.find('/', slash + 1)) {
    const std::string_view rest = name.substr(slash + 1);
    if (rest.find('/') == std::string_view::npos && rest.size() < 3) {
      break;
    }
    if (icaltimezone* zone = knownZone(std::string(rest))) {
      return zone;
    }
  }
  return nullptr;
}

icaltimezone* resolveZone(icalcomponent* component, const char* tzid) {
  if (tzid == nullptr || *tzid == '\0') {
    return nullptr;
  }
  if (icaltimezone* zone = knownZoneNamed(tzid)) {
    return zone;
  }
  for (icalcomponent* calendar = component; calendar != nullptr;
       calendar = icalcomponent_get_parent(calendar)) {
    if (icalcomponent_isa(calendar) == ICAL_VCALENDAR_COMPONENT) {
      return icalcomponent_get_timezone(calendar, tzid);
    }
  }
  return nullptr;
}

std::optional<ZonedTime> propertyTime(icalproperty* property) {
  if (property == nullptr) {
    return std::nullopt;
  }
  const icalvalue* value = icalproperty_get_value(property);
  if (value == nullptr) {
    return std::nullopt;
  }
  ZonedTime zoned{icaltime_null_time(), nullptr};
  switch (icalvalue_isa(value)) {
    case ICAL_DATE_VALUE:
      zoned.time = icalvalue_get_date(value);
      break;
    case ICAL_DATETIME_VALUE:
      zoned.time = icalvalue_get_datetime(value);
      break;
    case ICAL_DATETIMEPERIOD_VALUE: {
      const icaldatetimeperiodtype both = icalvalue_get_datetimeperiod(value);
      zoned.time = icaltime_is_null_time(both.time) ? both.period.start : both.time;
      break;
    }
    case ICAL_PERIOD_VALUE:
      zoned.time = icalvalue_get_period(value).start;
      break;
    default:
      return std::nullopt;
  }
  icaltimezone* tzidZone = nullptr;
  if (icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER)) {
    tzidZone = resolveZone(icalproperty_get_parent(property), icalparameter_get_tzid(tzid));
  }
  return zonedTime(zoned.time, tzidZone);
}

std::optional<ZonedTime> zonedTime(icaltimetype time, icaltimezone* tzidZone) {
  if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time)) {
    return std::nullopt;
  }
  if (time.is_date) {
    time.zone = nullptr;
    return ZonedTime{time, nullptr};
  }
  if (icaltime_is_utc(time)) {
    return ZonedTime{time, icaltimezone_get_utc_timezone()};
  }
  time.zone = tzidZone;
  return ZonedTime{time, tzidZone};
}

Instant instantWithoutZone(const icaltimetype& time, bool inUtc) {
  if (time.is_date) {
    return instantOfLocal({time.year, time.month, time.day, 0, 0, 0});
  }
  if (inUtc) {
    return civilDay(time) + std::chrono::hours{time.hour} + std::chrono::minutes{time.minute} +
           std::chrono::seconds{time.second};
  }
  return instantOfLocal({time.year, time.month, time.day, time.hour, time.minute, time.second});
}

Instant instantOf(const icaltimetype& time, icaltimezone* zone) {
  if (time.is_date) {
    return instantWithoutZone(time, false);
  }
  if (zone == icaltimezone_get_utc_timezone() || icaltime_is_utc(time)) {
    return instantWithoutZone(time, true);
  }
  if (zone != nullptr) {
    return instantFromSeconds(icaltime_as_timet_with_zone(time, zone));
  }
  return instantWithoutZone(time, false);
}

icaltimetype wallTimeIn(Instant instant, icaltimezone* zone, bool isDate) {
  if (zone != nullptr && !isDate) {
    icaltimetype time = icaltime_from_timet_with_zone(secondsOf(instant), 0, zone);
    time.zone = zone;
    return time;
  }
  const LocalTime local = localTimeOf(instant);
  icaltimetype time = icaltime_null_time();
  time.year = local.year;
  time.month = local.month;
  time.day = local.day;
  if (isDate) {
    time.is_date = 1;
  } else {
    time.hour = local.hour;
    time.minute = local.minute;
    time.second = local.second;
  }
  return time;
}

std::optional<std::string> textProperty(icalcomponent* component, icalproperty_kind kind) {
  icalproperty* property = icalcomponent_get_first_property(component, kind);
  if (property == nullptr) {
    return std::nullopt;
  }
  const icalvalue* value = icalproperty_get_value(property);
  if (value == nullptr) {
    return std::nullopt;
  }
  const char* text = icalvalue_get_text(value);
  if (text == nullptr) {
    return std::nullopt;
  }
  return text::repairedUtf8(text);
}

}  // namespace calendar_bridge
