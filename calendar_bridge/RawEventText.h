#pragma once

#include <span>
#include <string>
#include <string_view>

#include "calendar_bridge/BridgeTime.h"

namespace calendar_bridge {

// Cheap scans of raw iCalendar text, before (and mostly instead of) libical's parse: most items
// of a calendar lie far from the window asked for, and most lines of those that do not are
// nothing that listing reads. These scans use no libical state except the names of known zones
// and are safe to call from any thread that owns the text, apart from textForWindow (see there).

// False only when the text surely holds no occurrence overlapping the window; a cheap scan of
// the raw lines that spares the full parse of events far from the window.
bool mayHaveOccurrencesIn(std::string_view icalendarText, Instant from, Instant to);

// The text as the parser needs to see it for the window [from, to): without the events that
// surely have no occurrence in it (a series and its rescheduled occurrences stay or go
// together), without the VTIMEZONE blocks of zones known by name (those names win over the
// blocks anyway, and the blocks are often half of a file), with only the properties named in
// readProperties (upper case) in the events kept, nested components such as alarms left out,
// and with nothing but the BEGIN and END lines of the calendar and of its other components. A
// text that ends inside an event keeps all of its events whole. Looks zones up in libical: call
// it only where libical is used.
std::string textForWindow(std::string_view icalendarText, Instant from, Instant to,
                          std::span<const std::string_view> readProperties);

}  // namespace calendar_bridge
