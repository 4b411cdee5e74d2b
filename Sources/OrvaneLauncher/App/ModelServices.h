#pragma once

#include <memory>

#include "Sources/OrvaneLauncher/App/AppController.h"
#include "Sources/OrvaneLauncher/Clipboard/ClipboardWatcher.h"
#include "Sources/OrvaneLauncher/Model/ClipboardAccess.h"
#include "Sources/OrvaneLauncher/Model/SettingsAccess.h"
#include "Sources/OrvaneLauncher/Services/SettingsWatcher.h"

namespace launcher {

// The launcher's settings watcher as the model reaches it. Main thread only.
class WatchedSettings final : public SettingsAccess {
 public:
  explicit WatchedSettings(SettingsWatcher& watcher) : watcher_(watcher) {}

  LauncherSettings& current() override { return watcher_.current; }
  std::filesystem::path settingsFile() const override { return watcher_.settingsFile(); }
  void changed(const LauncherSettings& before, const LauncherSettings& after) override {
    watcher_.onChange(before, after);
  }

 private:
  SettingsWatcher& watcher_;
};

// The clipboard watcher as the model reaches it. Whether pasting works (XTest) is asked once, at
// creation. Main thread only.
class WatchedClipboard final : public ClipboardAccess {
 public:
  explicit WatchedClipboard(SettingsWatcher& settings);

  ClipboardWatcher& watcher() { return watcher_; }

  ClipboardWriter* history() override { return watcher_.history(); }
  void write(const ClipboardItem& item) override { watcher_.write(item); }
  void writeText(const std::string& text) override { watcher_.writeText(text); }
  bool canPaste() override { return canPaste_; }
  void askToAllowPasting() override;
  void paste() override { watcher_.paste(); }

 private:
  ClipboardWatcher watcher_;
  bool canPaste_;
};

// The model's services on this desktop: the settings and clipboard watchers, the assistant's
// local server, the speaker, the desktop's applications and a message box for confirmations.
AppController::ModelParts desktopModelParts(SettingsWatcher& settings);

}  // namespace launcher
