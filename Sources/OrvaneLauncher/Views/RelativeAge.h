#pragma once

#include <string>

#include "Sources/LauncherCore/AgendaLabel.h"
#include "Sources/LauncherCore/Date.h"

namespace launcher {

// How long ago (or ahead) `date` is from `now`, in words of the calendar's locale with named
// days and full unit names: "now", "5 minutes ago", "yesterday", "3 weeks ago", "last year".
// The largest calendar unit that differs between the two, counted in the calendar's time zone,
// is the one said.
std::string relativeAge(Date date, Date now, const AgendaLabel::Calendar& calendar);

}  // namespace launcher
