#pragma once

// libical glue shared by the bridge's readers and writers; libical stays out of every other
// header. Not thread-safe: libical's zone cache is process-wide.

#include <libical/ical.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "calendar_bridge/BridgeTime.h"

namespace calendar_bridge {

struct ComponentDeleter {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentDeleter>;

// The parsed text, or nullptr when it holds no component.
ComponentPtr parseICalendar(std::string_view text);
// The same without a copy of a text that is already a string.
ComponentPtr parseICalendar(const std::string& text);

// Calls visit for every component of the kind at the top of a parsed text, in text order.
void forEachComponent(icalcomponent* root, icalcomponent_kind kind,
                      const std::function<void(icalcomponent*)>& visit);

// A date or date-time value with the zone it is in: the UTC zone for "Z" values, the zone its
// TZID names, or nullptr for floating and date values (local time).
struct ZonedTime {
  icaltimetype time;
  icaltimezone* zone = nullptr;
};

// The date or date-time of the property (the start of a period), in its zone.
std::optional<ZonedTime> propertyTime(icalproperty* property);

// A date or date-time value in its zone, as propertyTime gives it: tzidZone is the zone its
// TZID names (nullptr for none), used only for a local date-time. Nothing for an invalid time.
std::optional<ZonedTime> zonedTime(icaltimetype time, icaltimezone* tzidZone);

// The zone a TZID names: a known zone of that name (also behind a "/vendor/..." prefix), else
// the VTIMEZONE of that id in the component's calendar; nullptr when neither exists.
icaltimezone* resolveZone(icalcomponent* component, const char* tzid);

Instant instantOf(const icaltimetype& time, icaltimezone* zone);
// The instant of a date (its local midnight), a UTC time (`inUtc`) or a floating time, read
// without any of libical's zones, so safe on any thread at once.
Instant instantWithoutZone(const icaltimetype& time, bool inUtc);

// The calendar day of the time's date fields.
inline std::chrono::sys_days civilDay(const icaltimetype& time) {
  return std::chrono::sys_days{std::chrono::year{time.year} /
                               std::chrono::month{static_cast<unsigned>(time.month)} /
                               std::chrono::day{static_cast<unsigned>(time.day)}};
}

// A zone known by that name (also behind a "/vendor/..." prefix), whatever the text defines.
icaltimezone* knownZoneNamed(std::string_view tzid);

// The wall-clock time in the zone (local time when zone is nullptr) of the instant.
icaltimetype wallTimeIn(Instant instant, icaltimezone* zone, bool isDate);

// The property's text value as valid UTF-8; nothing when the property is absent.
std::optional<std::string> textProperty(icalcomponent* component, icalproperty_kind kind);

}  // namespace calendar_bridge
