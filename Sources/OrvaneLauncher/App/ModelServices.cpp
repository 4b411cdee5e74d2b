#include "Sources/OrvaneLauncher/App/ModelServices.h"

#include "Sources/OrvaneLauncher/Services/LauncherLog.h"

namespace launcher {

WatchedClipboard::WatchedClipboard(SettingsWatcher& settings)
    : watcher_([&settings] { return settings.current; }), canPaste_(watcher_.canPaste()) {}

void WatchedClipboard::askToAllowPasting() {
  // There is no right to grant on X11: the server either offers synthetic input or not.
  LauncherLog::write("pasting into apps needs the X server's XTEST extension");
}

}  // namespace launcher
