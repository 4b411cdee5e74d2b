#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Sources/LauncherCore/ClipboardItem.h"
#include "Sources/LauncherCore/LauncherSettings.h"
#include "Sources/OrvaneLauncher/Model/ClipFilter.h"
#include "Sources/OrvaneLauncher/Model/ClipboardWriter.h"
#include "Sources/OrvaneLauncher/Model/ListedClip.h"

namespace launcher {

class LauncherModel;

// One entry of a clipboard item's action menu.
struct ClipAction {
  std::string title;
  std::string shortcut;  // shown beside the title
  std::function<void(const ClipboardItem&)> run;
};

// The clipboard screen: the history's list and its filter, an item's action menu, and what
// pasting, copying, pinning, deleting and excluding an item do; also the history's commands of
// the search screen (pause, clear, allow pasting).
//
// Owned by the model, whose query, selection and notice it reads and changes. Main thread only:
// the list is read on the global thread pool and loaded on the main thread, never after the
// model is gone; changes to the history are written by its writer, after which the list is read
// again.
class ClipboardList final {
 public:
  explicit ClipboardList(LauncherModel& model);
  ClipboardList(const ClipboardList&) = delete;
  ClipboardList& operator=(const ClipboardList&) = delete;

  const std::vector<ListedClip>& clips() const { return clips_; }
  // Whether a listing of the history has arrived since the program started: until then an empty
  // list says nothing about the history.
  bool listed() const { return listed_; }
  bool showingActions() const { return showingActions_; }
  int actionIndex() const { return actionIndex_; }
  // The item at the model's selection, or null.
  std::shared_ptr<const ClipboardItem> selected() const;
  // Whether the history is open.
  bool ready();
  // Whether pasting into other applications works.
  bool canPaste();
  // The action menu of an item, built anew on each call.
  std::vector<ClipAction> actions();

  // Switches the panel to the clipboard screen and lists the history anew.
  void open();
  // Filters the loaded list for the query and keeps the selection on it.
  void refresh();
  void paste(const ClipboardItem& item);
  void copy(const ClipboardItem& item);
  void togglePin(const ClipboardItem& item);
  void remove(const ClipboardItem& item);
  void neverSave(const ClipboardItem& item);
  void allowPasting();
  // Asks, then clears the history but its pinned items.
  void confirmClear();
  // Pauses a running history, resumes a paused one.
  void togglePause();
  // Ctrl-K on a selected item opens the action menu; showing the panel again closes it.
  void showActions();
  void hideActions() { showingActions_ = false; }
  // A key while the action menu shows; the menu takes every key.
  bool handleMenuKey(int key, bool ctrl);

 private:
  // Lists the history on the global thread pool (decrypting a large item takes tens of
  // milliseconds) and loads the list on the main thread when it arrives.
  void reload();
  void load(std::vector<ClipboardItem> items);
  void markUsed(const ClipboardItem& item);
  // Hands the change to the history's writer (nothing while the history is not open); with
  // `reloadAfter`, the list is listed anew once the change is in.
  void write(ClipboardWriter::Change change, bool reloadAfter = false);
  // Edits the settings in force, saves them and reports the change; false when saving failed.
  bool editSettings(const std::function<void(LauncherSettings&)>& edit);

  LauncherModel& model_;
  std::vector<ListedClip> clips_;
  ClipFilter filter_;  // the list loaded last, what it shows
  int listing_ = 0;    // grows with every listing asked for; only the latest one is loaded
  bool listed_ = false;
  bool showingActions_ = false;
  int actionIndex_ = 0;
};

}  // namespace launcher
