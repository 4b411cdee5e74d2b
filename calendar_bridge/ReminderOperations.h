#pragma once

#include "calendar_bridge/BridgeAnswers.h"
#include "calendar_bridge/BridgeRequests.h"
#include "calendar_bridge/EventStore.h"

// The reminder operations, run once access to reminders is granted. Both throw AppleAppsFailure
// for what the user must fix. One request on one thread, as the store.

namespace calendar_bridge {

// "reminders.list": the incomplete reminders of every list, or of the lists with a given title,
// soonest due first and undated ones last, at most 100 of them with the "total".
RemindersListAnswer remindersList(const RemindersListRequest& request, EventStore& store);

// "reminders.add": one new reminder in a writable list, with an alarm when it is due at a time.
RemindersAddAnswer remindersAdd(const RemindersAddRequest& request, EventStore& store);

}  // namespace calendar_bridge
