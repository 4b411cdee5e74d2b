#pragma once

#include <optional>

#include "Sources/OrvaneLauncher/Clipboard/FrontmostApplication.h"
#include "Sources/OrvaneLauncher/Clipboard/XcbWindows.h"

namespace launcher {

// The application a window belongs to: the desktop-file id that GTK or KDE applications put on
// their windows, or else the desktop entry whose StartupWMClass (or file name) matches the
// window's WM_CLASS. Nothing for a window that names no known application.
std::optional<FrontmostApplication> applicationOf(const XcbWindows::Identity& window);

}  // namespace launcher
