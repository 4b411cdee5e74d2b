#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Sources/LauncherCore/Date.h"

namespace launcher {

// One of the assistant's bots.
struct BotChoice {
  std::string id;                    // sent back as "botId"
  std::string name;                  // display name
  std::optional<std::string> color;  // as the server sends it, read as "#rrggbb" by the views

  friend bool operator==(const BotChoice&, const BotChoice&) = default;
};

// One entry of the assistant's agenda: a calendar event or a reminder.
struct AgendaEntry {
  bool isEvent = false;  // "kind" is exactly "event"
  std::string title;
  std::optional<Date> at;
  std::string source;                 // carried, not interpreted
  std::optional<std::string> reason;  // why it is listed ("overdue" marks an urgent row)

  friend bool operator==(const AgendaEntry&, const AgendaEntry&) = default;
};

// The agenda as "agenda/upcoming" gives it.
struct Agenda {
  std::optional<AgendaEntry> next;
  std::vector<AgendaEntry> urgent;

  friend bool operator==(const Agenda&, const Agenda&) = default;
};

}  // namespace launcher
