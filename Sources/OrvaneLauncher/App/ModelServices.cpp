/*
 * Builds the bundle of services that the application's model works with on this desktop, and ties
 * the clipboard watcher to the live settings. The settings watcher is only borrowed here, by
 * reference, so it has to outlive the objects made from it.
 */
#include "Sources/OrvaneLauncher/App/ModelServices.h"

#include "Sources/OrvaneLauncher/Services/LauncherLog.h"
#include "Sources/OrvaneLauncher/Services/OrvaneClient.h"
#include "Sources/OrvaneLauncher/Services/Speaker.h"
#include "Sources/OrvaneLauncher/Views/MessageBoxDialog.h"
#include "Sources/OrvaneLauncher/Workspace/DesktopWorkspace.h"
#include "Sources/OrvaneLauncher/Workspace/UserDefaults.h"

namespace launcher {

// The callback reads the settings anew at each call, so later changes are seen. The paste check
// relies on watcher_ being declared before canPaste_ and thus already built.
WatchedClipboard::WatchedClipboard(SettingsWatcher& settings)
    : watcher_([&settings] { return settings.current; }), canPaste_(watcher_.canPaste()) {}

void WatchedClipboard::askToAllowPasting() {
  // There is no right to grant on X11: the server either offers synthetic input or not.
  LauncherLog::write("pasting into apps needs the X server's XTEST extension");
}

AppController::ModelParts desktopModelParts(SettingsWatcher& settings) {
  AppController::ModelParts parts;
  auto clipboard = std::make_unique<WatchedClipboard>(settings);
  // A plain pointer beside the owning one: moving the unique_ptr into the services below leaves
  // the watcher at the same address, and it is valid only while that service lives.
  parts.clipboard = &clipboard->watcher();
  parts.services.settings = std::make_shared<WatchedSettings>(settings);
  parts.services.speaker = std::make_unique<Speaker>();
  parts.services.assistant = std::make_unique<OrvaneClient>();
  parts.services.clipboard = std::move(clipboard);
  parts.services.workspace = std::make_unique<DesktopWorkspace>();
  parts.services.dialog = std::make_unique<MessageBoxDialog>();
  parts.services.clock = std::make_unique<SystemClock>();
  parts.services.userDefaultsFile = userDefaultsFile();
  return parts;
}

}  // namespace launcher
