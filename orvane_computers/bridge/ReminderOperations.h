#pragma once

#include <nlohmann/json.hpp>

#include "orvane_computers/bridge/EventStore.h"
#include "orvane_computers/bridge/ReminderItems.h"

// "reminders.list": the incomplete reminders of every list, or of the lists with a given title,
// soonest due first and undated ones last, at most 100 of them with the "total".
// "reminders.add": one new reminder in a writable list, with an alarm when it is due at a time.
// Both take the request's input object and throw AppleAppsFailure for what the user must fix.
nlohmann::json remindersList(const nlohmann::json& input, EventStore& store);
nlohmann::json remindersAdd(const nlohmann::json& input, EventStore& store);

nlohmann::json reminderObject(const ReminderItem& item, const std::string& listTitle);
