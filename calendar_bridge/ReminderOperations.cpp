#include "calendar_bridge/ReminderOperations.h"

#include <algorithm>
#include <stdexcept>

#include "calendar_bridge/AppleAppsFailure.h"
#include "calendar_bridge/BridgeTime.h"
#include "calendar_bridge/CalendarPicker.h"
#include "calendar_bridge/InputValue.h"
#include "calendar_bridge/NewItems.h"
#include "calendar_bridge/RawTodoText.h"

namespace calendar_bridge {

namespace {

constexpr size_t kMostReminders = 100;

// A reminder with the list it is in. Only the first kMostReminders become objects: a list of
// thousands is read whole for its order and its total, and objects for all would cost more than
// reading them.
struct ListedReminder {
  ReminderItem item;
  const Collection* list;
};

// One item file of a list: its to-dos, read on a reading thread, or its text where only
// libical's parse reads it.
struct ReminderFile {
  const Collection* list = nullptr;
  std::optional<std::vector<ReminderItem>> items;
  std::string unscanned;
};

// Reads every incomplete reminder of the lists, in the store's order. The common files are read
// on the reading threads; the others are parsed here once the reading is over, since libical
// is not to be used from two threads.
std::vector<ListedReminder> listReminders(const std::vector<const Collection*>& lists) {
  std::vector<ReminderFile> files;
  for (const Collection* list : lists) {
    if (const auto found = EventStore::itemsOf(*list)) {
      files.reserve(files.size() + found->items.size());
      readItemValues<ReminderFile>(
          found->folder(), found->items,
          [](std::string_view text) -> std::optional<ReminderFile> {
            ReminderFile file;
            file.items = scanReminderItems(text);
            if (!file.items) {
              file.unscanned = text;
            }
            return file;
          },
          [&](ReminderFile& file) {
            file.list = list;
            files.push_back(std::move(file));
          });
    }
  }
  std::vector<ListedReminder> listed;
  for (ReminderFile& file : files) {
    std::vector<ReminderItem> items =
        file.items ? std::move(*file.items)
                   : readReminderItems(file.unscanned, ReminderReading::libicalOnly);
    for (ReminderItem& item : items) {
      if (!item.completed) {
        listed.push_back({std::move(item), file.list});
      }
    }
  }
  return listed;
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

  std::vector<ListedReminder> listed = listReminders(chosen);
  // Undated reminders sort as if due at the most distant moment: after all dated ones.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const ListedReminder& a, const ListedReminder& b) {
                     if (!a.item.due || !b.item.due) {
                       return a.item.due.has_value() && !b.item.due.has_value();
                     }
                     return *a.item.due < *b.item.due;
                   });
  nlohmann::json reminders = nlohmann::json::array();
  for (size_t i = 0; i < listed.size() && i < kMostReminders; ++i) {
    reminders.push_back(reminderObject(listed[i].item, listed[i].list->title));
  }
  return {
      {"timeZone", currentTimeZoneName()},
      {"total", listed.size()},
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

}  // namespace calendar_bridge
