#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar_bridge/BridgeTime.h"

namespace calendar_bridge {

// One to-do of a reminder list.
struct ReminderItem {
  std::string title;  // empty when it has none; valid UTF-8
  int priority = 0;   // 0 none, 1 highest ... 9 lowest
  std::optional<Instant> due;
  bool completed = false;  // done or cancelled
};

enum class ReminderReading {
  fastest,      // the common forms are read straight from the text's lines
  libicalOnly,  // every text goes through libical's parse
};

// The to-dos of one iCalendar text, in the order they appear. Text that does not parse gives
// none.
std::vector<ReminderItem> readReminderItems(std::string_view icalendarText,
                                            ReminderReading reading = ReminderReading::fastest);

}  // namespace calendar_bridge
