#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "Sources/LauncherCore/ClipboardItem.h"
#include "Sources/LauncherCore/LauncherSettings.h"
#include "Sources/OrvaneLauncher/Clipboard/FrontmostApplication.h"
#include "Sources/OrvaneLauncher/Model/ClipboardWriter.h"
#include "Sources/OrvaneLauncher/X11/XcbSelection.h"
#include "Sources/OrvaneLauncher/X11/XcbWindows.h"

namespace launcher {

struct ClipboardCapture;

// Feeds the clipboard history: opens the encrypted store in the background with the key from
// the keychain, notices every new clipboard owner, asks the clipboard policy whether the content
// may be kept, reads it without ever waiting on the main thread for the program that owns it,
// and hands it to the history's writer; prunes once the store is open and every six hours. It also
// puts a stored item back on the clipboard and pastes into the window that was active before the
// launcher's panel.
//
// Lives on the main thread, which runs its timers; the store itself is written on the writer's
// thread, and the last captures are written before the watcher goes. What the clipboard
// holds when the watcher starts is never captured, nor is anything the watcher writes itself.
// Without an X server the watcher captures nothing and cannot paste.
class ClipboardWatcher final : public QObject {
  Q_OBJECT

 public:
  // The current settings, read at every use and never kept.
  using SettingsSource = std::function<LauncherSettings()>;

  explicit ClipboardWatcher(SettingsSource settings, QObject* parent = nullptr);
  ~ClipboardWatcher() override;

  // The history's writer once the background open succeeded; null before, and for the whole run
  // when the key or the database could not be opened. Use it on the main thread only.
  ClipboardWriter* history() const { return history_.get(); }

  // Whether a new copy would be captured now: the store is open and the settings allow it.
  bool capturing() const;

  // Replaces the clipboard's content with the item (text, a PNG image, or files as a URI list
  // and GNOME's copied-files list) or with a text. The watcher does not capture its own writes.
  void write(const ClipboardItem& item);
  void writeText(const std::string& text);

  // The clipboard owner changes seen so far; a change is captured (or refused) once.
  std::int64_t lastChange() const { return lastChange_; }

  // The application of the active window; while the launcher's own panel is active, the one
  // that was active before it showed.
  std::optional<FrontmostApplication> frontmostApplication() const;

  // Call just before the launcher's panel takes the focus: the active window is the one that
  // captures are credited to while the panel is up, and that paste() returns to.
  void rememberActiveWindow();

  // Whether synthetic key presses are possible (XTest), which paste() needs.
  bool canPaste() const;

  // Gives the focus back to the window remembered before the panel showed, waits until it is
  // active (at most half a second), then types its paste keys: Ctrl+V, or a terminal's
  // Ctrl+Shift+V; for xterm, Shift+Insert with what the watcher last wrote also in the PRIMARY
  // selection, which the watcher owns for a few seconds only. Returns at once; the keys follow.
  void paste();

  // Drops the items older than the retention the settings ask for; nothing while the store is
  // not open.
  void prune();

 private:
  void openStore();
  // Runs on the opener thread: loads the key, opens the store and hands it to the main thread.
  void openInBackground(const std::filesystem::path& database);
  void check();
  std::set<std::string> excluded() const;
  void decide(std::optional<std::vector<std::string>> targets);
  void readNext();
  void readingDone(XcbSelection::Read read);
  void typeWhenActive();
  void typePasteKeys();
  void offer(XcbSelection::Offers offers);

  SettingsSource settings_;
  std::unique_ptr<XcbSelection> selection_;
  std::unique_ptr<XcbSelection> primary_;  // only while a paste into xterm may read it
  XcbSelection::Offers written_;           // what the watcher last put on the clipboard
  std::unique_ptr<XcbWindows> windows_;
  std::unique_ptr<ClipboardWriter> history_;
  std::int64_t lastChange_ = 0;
  std::unique_ptr<ClipboardCapture> capture_;  // the capture in progress, one at a time

  std::optional<std::uint32_t> previousWindow_;
  std::chrono::steady_clock::time_point pasteDeadline_;

  QTimer pollTimer_;
  QTimer pruneTimer_;
  QTimer pasteTimer_;
  QTimer primaryTimer_;
  std::thread opener_;
};

}  // namespace launcher
