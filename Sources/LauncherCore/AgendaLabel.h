#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Sources/LauncherCore/Date.h"

namespace launcher {

// The short relative label of an agenda entry's time ("in 12 min", "Today 3:05 PM",
// "Tomorrow 9:00 AM", "Mon, Mar 2 9:00 AM") and the reading of the assistant's time stamps.
// Stateless and safe on any thread.
namespace AgendaLabel {

// The time zone that decides which day a time falls on, and the locale the label is written in.
struct Calendar {
  std::string timeZone;  // an IANA zone identifier such as "Europe/Berlin"
  std::string locale;    // an ICU locale identifier such as "en_US"

  // The user's: the system's time zone (TZ or /etc/localtime) and LC_TIME's locale.
  static Calendar current();
};

// The label of `date` seen at `now`: "in N min" for a time from now to less than an hour ahead,
// otherwise the time of day prefixed by Today, Tomorrow, Yesterday or the weekday, month and day.
std::string when(Date date, Date now, const Calendar& calendar);

// The time of an ISO 8601 internet date-time such as 2026-03-02T15:05:00Z,
// 2026-03-02T15:05:00.250Z or 2026-03-02T15:05:00+01:00, or nothing for any other text.
std::optional<Date> parse(std::string_view text);

}  // namespace AgendaLabel

}  // namespace launcher
