#pragma once

#include <filesystem>

#include "Sources/LauncherCore/LauncherSettings.h"

namespace launcher {

// The settings watcher as the model uses it: the settings in force, which the model edits in
// place, the file they live in, and the change callback. Main thread only.
class SettingsAccess {
 public:
  virtual ~SettingsAccess() = default;

  virtual LauncherSettings& current() = 0;
  virtual std::filesystem::path settingsFile() const = 0;
  // Tells the watcher's owner that the settings went from `before` to `current()`, as the
  // watcher does when it finds the file changed.
  virtual void changed(const LauncherSettings& before, const LauncherSettings& after) = 0;
};

}  // namespace launcher
