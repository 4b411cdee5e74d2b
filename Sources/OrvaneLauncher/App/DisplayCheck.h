#pragma once

#include <optional>
#include <string>

#include "Sources/OrvaneLauncher/Services/LoginItem.h"

namespace launcher {

// The exit status of a launcher started where no X display can be reached: the login item's
// unit does not restart on it, since restarting brings no display.
inline constexpr int exitNoDisplay = LoginItem::noRestartStatus;

// Why the launcher cannot run here, as the one line it prints: nothing when the X display named
// by $DISPLAY accepts a connection. The launcher needs X11 (its hot key is a key grab); under
// Wayland it runs through XWayland, which sets $DISPLAY. Call before any Qt object exists; any
// thread.
std::optional<std::string> missingDisplay();

}  // namespace launcher
