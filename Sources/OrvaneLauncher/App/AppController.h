#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>

#include "Sources/OrvaneLauncher/App/WakeWatcher.h"
#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "Sources/OrvaneLauncher/Services/SettingsWatcher.h"
#include "Sources/OrvaneLauncher/Voice/VoiceInput.h"
#include "Sources/OrvaneLauncher/Voice/VoiceOverlay.h"
#include "Sources/OrvaneLauncher/X11/GlobalHotKey.h"

namespace launcher {

class ClipboardWatcher;
class LauncherPanel;

// The launcher's one long-lived owner: the settings watcher, the panel, the hot key, push-to-talk
// with its pill, the wake notices and (from the first build of the panel) the model. It wires them
// together at launch; shows, hides and rebuilds the panel; and applies every settings change.
//
// Main thread only.
class AppController final : public QObject {
  Q_OBJECT

 public:
  // What the model is made of; `clipboard` is the watcher inside `services`, when it is one.
  struct ModelParts {
    LauncherModel::Services services;
    ClipboardWatcher* clipboard = nullptr;
  };
  using ModelFactory = std::function<ModelParts(SettingsWatcher& settings)>;

  // Creates the settings watcher, which creates the launcher folder and starts its poll, then
  // push-to-talk, which watches its key at once, and its hidden pill.
  explicit AppController(ModelFactory makeModel);
  ~AppController() override;

  // The launch sequence: login item, panel (and with it the model), hot key, settings callbacks,
  // wake notices, key handling.
  void launch();

  // The launcher was started again while it runs: show the panel.
  void reopen();

  SettingsWatcher& settings() { return settings_; }
  LauncherPanel* panel() const { return panel_.get(); }

 private:
  LauncherModel& model();
  void buildPanel();
  // `time`: the X server time of the user's action that asks for the panel, 0 when unknown.
  void show(std::uint32_t time);
  void toggle(std::uint32_t time);
  // Keys typed after the hot key, before the panel had the focus, as if typed into it.
  void typeIntoPanel(std::vector<TypedKey> keys);
  void hidePanel();
  // Writes the show's log line once the X server has given the panel the keyboard, or after a
  // second without it: the window manager focuses a window a moment after it maps.
  void logShownWhenFocused();
  void rebuildWindows(bool reopen);
  void apply(const LauncherSettings& before, const LauncherSettings& after);
  void applyHotkey(const LauncherSettings::Hotkey& hotkey);
  void hotkeyStatus(const LauncherSettings::Hotkey& hotkey, int status);

  SettingsWatcher settings_;
  ModelFactory makeModel_;
  VoiceInput voice_;
  VoiceOverlay voiceOverlay_;
  std::unique_ptr<LauncherModel> model_;
  ClipboardWatcher* clipboard_ = nullptr;
  std::unique_ptr<LauncherPanel> panel_;
  GlobalHotKey hotKey_;
  std::unique_ptr<WakeWatcher> wake_;
  bool shownLogPending_ = false;
};

}  // namespace launcher
