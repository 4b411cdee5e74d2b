#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "calendar_bridge/ReminderItems.h"

namespace calendar_bridge {

// The to-dos of an iCalendar text read straight from its lines, without libical's parse: a
// listing reads every to-do of every list, and a list is thousands of small files of which
// only four properties matter. Gives nothing for any text it cannot read exactly as libical
// would (folded or escaped values other than a title's, zones that only the file defines,
// values of an unusual form, rescheduled occurrences); the caller parses those. Safe to call
// from several threads at once, as long as no other libical work runs meanwhile: it takes its
// turn at libical's zones.
//
// With ZoneTurn::skipIfBusy, a text with a due in a named zone, met while another thread has its
// turn at libical's zones, gives nothing at once with zonesBusy set, rather than waiting: the
// first use of a zone takes libical milliseconds, which the other readers spend better on texts
// that need no zone; the caller scans the text again later.
enum class ZoneTurn { wait, skipIfBusy };
std::optional<std::vector<ReminderItem>> scanReminderItems(std::string_view icalendarText,
                                                           ZoneTurn turn = ZoneTurn::wait,
                                                           bool* zonesBusy = nullptr);

// Makes ready, while no other libical work runs, what reading dues in the machine's own zone
// takes (libical's description of the zone): a few milliseconds of work that a listing's first
// zoned due would otherwise wait for. Safe on any thread; a no-op once done.
void prepareLocalZoneReading();

}  // namespace calendar_bridge
