#pragma once

#include <filesystem>
#include <functional>

#include <QObject>
#include <QTimer>

#include "Sources/LauncherCore/LauncherSettings.h"

namespace launcher {

// Owns the launcher's settings: creates the launcher folder, loads settings.json, reads it again
// every second and reports each change once through onChange, and after every reading rewrites
// status.json, the heartbeat that the settings editor reads ("updatedAt" in milliseconds since
// 1970, "hotkeyAccepted", "canPaste", "clipboardReady"). The status file is replaced atomically,
// so a reader never sees part of it; none is written before the first second has passed.
//
// Main thread only: the timer fires there and the owner and the model use the fields there.
class SettingsWatcher final : public QObject {
 public:
  SettingsWatcher();

  // The settings in force. The model edits it in place, saves the file and calls onChange itself,
  // so that the next reading finds nothing new.
  LauncherSettings current;
  // Called with the old and the new settings; `current` already holds the new ones.
  std::function<void(const LauncherSettings&, const LauncherSettings&)> onChange =
      [](const LauncherSettings&, const LauncherSettings&) {};
  // Whether the last hot-key registration succeeded.
  bool hotkeyAccepted = true;
  // Whether the clipboard store is open.
  std::function<bool()> clipboardReady = [] { return false; };
  // Whether synthetic key events can be sent to the display (paste into other applications).
  std::function<bool()> canPaste = [] { return false; };

  const std::filesystem::path& settingsFile() const { return settingsFile_; }
  const std::filesystem::path& statusFile() const { return statusFile_; }

 private:
  // The settings file's settings; logs once when the file is too large to be read.
  LauncherSettings load();
  void tick();
  void writeStatus();

  std::filesystem::path settingsFile_;
  std::filesystem::path statusFile_;
  QTimer timer_;
  bool toldTooLarge_ = false;
};

}  // namespace launcher
