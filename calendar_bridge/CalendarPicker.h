#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar_bridge/EventStore.h"

namespace calendar_bridge {

// Whether two titles are the same when letter case is ignored (Unicode case folding); accents
// and every other difference still count.
bool sameTitleIgnoringCase(std::string_view a, std::string_view b);

// Titles sorted by code point and joined with ", ".
std::string joinedTitles(std::vector<std::string> titles);

// The calendar or list to add to. With a name, the first writable collection of that title (case
// ignored); without one, the default (whether writable or not), else the first writable one.
// Fails with an AppleAppsFailure naming the writable titles; kind is "calendar" or "list".
Collection pickCalendar(const std::vector<Collection>& calendars,
                        const std::optional<std::string>& name,
                        const std::optional<Collection>& defaultCalendar, std::string_view kind);

}  // namespace calendar_bridge
