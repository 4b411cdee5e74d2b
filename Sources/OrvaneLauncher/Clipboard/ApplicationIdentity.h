#pragma once

#include <optional>

#include "Sources/OrvaneLauncher/Clipboard/FrontmostApplication.h"
#include "Sources/OrvaneLauncher/Clipboard/GioDesktopEntries.h"
#include "Sources/OrvaneLauncher/X11/XcbWindows.h"

namespace launcher {

// The application a window belongs to: the desktop-file id that GTK or KDE applications put on
// their windows, or else the desktop entry whose StartupWMClass (or file name) matches the
// window's WM_CLASS; for a program without a desktop entry, its WM_CLASS class as the identifier
// and its title (or the class) as the name. Nothing for a window without WM_CLASS.
std::optional<FrontmostApplication> applicationOf(const XcbWindows::Identity& window);

// The installed desktop entry of the window's application, found the same way; nothing for a
// program without one.
std::optional<GioDesktopEntries::DesktopEntry> desktopEntryOf(const XcbWindows::Identity& window);

}  // namespace launcher
