#include "calendar_bridge/ReminderOperations.h"

#include <algorithm>
#include <optional>

#include "calendar_bridge/AppleAppsFailure.h"
#include "calendar_bridge/BridgeTime.h"
#include "calendar_bridge/CalendarPicker.h"
#include "calendar_bridge/NewItemAdding.h"
#include "calendar_bridge/NewItems.h"
#include "calendar_bridge/RawTodoText.h"

namespace calendar_bridge {

namespace {

constexpr size_t kMostReminders = 100;

// A reminder with the list it is in. Only the first kMostReminders are answered: a list of
// thousands is read whole for its order and its total, and copying all of them would cost more
// than reading them.
struct FoundReminder {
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
std::vector<FoundReminder> findReminders(const std::vector<const Collection*>& lists) {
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
  std::vector<FoundReminder> found;
  for (ReminderFile& file : files) {
    std::vector<ReminderItem> items =
        file.items ? std::move(*file.items)
                   : readReminderItems(file.unscanned, ReminderReading::libicalOnly);
    for (ReminderItem& item : items) {
      if (!item.completed) {
        found.push_back({std::move(item), file.list});
      }
    }
  }
  return found;
}

}  // namespace

RemindersListAnswer remindersList(const RemindersListRequest& request, EventStore& store) {
  const std::vector<Collection>& all = store.calendars(EntityType::reminder);
  std::vector<const Collection*> chosen;
  for (const Collection& list : all) {
    if (!request.list || sameTitleIgnoringCase(list.title, *request.list)) {
      chosen.push_back(&list);
    }
  }
  if (request.list && chosen.empty()) {
    std::vector<std::string> titles;
    for (const Collection& list : all) {
      titles.push_back(list.title);
    }
    throw AppleAppsFailure::noneCalled("list", *request.list, joinedTitles(std::move(titles)));
  }

  std::vector<FoundReminder> found = findReminders(chosen);
  // Undated reminders sort as if due at the most distant moment: after all dated ones.
  std::stable_sort(found.begin(), found.end(), [](const FoundReminder& a, const FoundReminder& b) {
    if (!a.item.due || !b.item.due) {
      return a.item.due.has_value() && !b.item.due.has_value();
    }
    return *a.item.due < *b.item.due;
  });
  RemindersListAnswer answer{
      .timeZone = currentTimeZoneName(), .total = found.size(), .reminders = {}};
  for (size_t i = 0; i < found.size() && i < kMostReminders; ++i) {
    answer.reminders.push_back({std::move(found[i].item), found[i].list->title});
  }
  return answer;
}

RemindersAddAnswer remindersAdd(const RemindersAddRequest& request, EventStore& store) {
  NewReminder reminder{
      .uid = {}, .title = request.title, .notes = request.notes, .due = request.due};
  const Collection list = addNewItem(store, request.list, reminder);
  return {
      .added = reminder.title,
      .list = list.title,
      .due = request.due ? std::optional<Instant>(request.due->instant) : std::nullopt,
      .timeZone = currentTimeZoneName(),
  };
}

}  // namespace calendar_bridge
