#pragma once

#include "calendar_bridge/BridgeAnswers.h"
#include "calendar_bridge/BridgeRequests.h"
#include "calendar_bridge/EventStore.h"

// The calendar operations, run once access to events is granted. Both throw AppleAppsFailure for
// what the user must fix. One request on one thread, as the store.

namespace calendar_bridge {

// "calendar.list": the occurrences of every calendar in a window of at most 92 days, earliest
// first, at most 100 of them with the "total" that matched.
CalendarListAnswer calendarList(const CalendarListRequest& request, EventStore& store);

// "calendar.add": one new event in a writable calendar.
CalendarAddAnswer calendarAdd(const CalendarAddRequest& request, EventStore& store);

}  // namespace calendar_bridge
