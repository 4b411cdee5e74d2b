#include "orvane_computers/bridge/ReminderOperations.h"

#include <algorithm>
#include <stdexcept>

#include "orvane_computers/bridge/AppleAppsFailure.h"
#include "orvane_computers/bridge/BridgeTime.h"
#include "orvane_computers/bridge/CalendarPicker.h"
#include "orvane_computers/bridge/InputValue.h"
#include "orvane_computers/bridge/NewItems.h"

namespace {

constexpr size_t kMostReminders = 100;

struct DuePair {
  std::optional<Instant> due;
  nlohmann::json object;
};

// Reads every incomplete reminder of the lists, in the store's order.
std::vector<DuePair> listReminders(const std::vector<const Collection*>& lists) {
  std::vector<DuePair> pairs;
  for (const Collection* list : lists) {
    EventStore::forEachItem(*list, [&](std::string_view text) {
      for (const ReminderItem& item : readReminderItems(text)) {
        if (!item.completed) {
          pairs.push_back({item.due, reminderObject(item, list->title)});
        }
      }
    });
  }
  return pairs;
}

}  // namespace

nlohmann::json reminderObject(const ReminderItem& item, const std::string& listTitle) {
  nlohmann::json object = {
      {"title", item.title},
      {"list", listTitle},
      {"priority", item.priority},
  };
  if (item.due) {
    object["due"] = formatDate(*item.due);
  }
  return object;
}

nlohmann::json remindersList(const nlohmann::json& input, EventStore& store) {
  requestRemindersAccess(store);
  const std::vector<Collection>& all = store.calendars(EntityType::reminder);
  const auto name = textField(inputValue(input, "list"));
  std::vector<const Collection*> chosen;
  for (const Collection& list : all) {
    if (!name || sameTitleIgnoringCase(list.title, *name)) {
      chosen.push_back(&list);
    }
  }
  if (name && chosen.empty()) {
    std::vector<std::string> titles;
    for (const Collection& list : all) {
      titles.push_back(list.title);
    }
    throw AppleAppsFailure{"There's no list called " + *name +
                           ". You can use: " + joinedTitles(std::move(titles)) + "."};
  }

  std::vector<DuePair> pairs = listReminders(chosen);
  std::stable_sort(pairs.begin(), pairs.end(), [](const DuePair& a, const DuePair& b) {
    if (!a.due || !b.due) {
      return a.due.has_value() && !b.due.has_value();
    }
    return *a.due < *b.due;
  });
  nlohmann::json reminders = nlohmann::json::array();
  for (size_t i = 0; i < pairs.size() && i < kMostReminders; ++i) {
    reminders.push_back(std::move(pairs[i].object));
  }
  return {
      {"timeZone", currentTimeZoneName()},
      {"total", pairs.size()},
      {"reminders", std::move(reminders)},
  };
}

nlohmann::json remindersAdd(const nlohmann::json& input, EventStore& store) {
  requestRemindersAccess(store);
  const auto title = storableField(inputValue(input, "title"));
  if (!title) {
    throw AppleAppsFailure{"title is required."};
  }
  NewReminder reminder;
  reminder.title = *title;
  reminder.notes = storableField(inputValue(input, "notes"));
  nlohmann::json result = {{"added", reminder.title}, {"timeZone", currentTimeZoneName()}};
  if (const auto* dueValue = inputValue(input, "due")) {
    reminder.due = dateField(dueValue, "due");
    result["due"] = formatDate(reminder.due->instant);
  }
  const Collection list =
      pickCalendar(store.calendars(EntityType::reminder), textField(inputValue(input, "list")),
                   store.defaultCalendar(EntityType::reminder), "list");
  try {
    reminder.uid = newUid();
    EventStore::saveNewItem(list, reminder.uid, newReminderText(reminder), "list");
  } catch (const std::exception& error) {
    throw AppleAppsFailure{std::string("Reminders wouldn't save it: ") + error.what()};
  }
  result["list"] = list.title;
  return result;
}
