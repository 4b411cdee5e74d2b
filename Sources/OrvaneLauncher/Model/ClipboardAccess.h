#pragma once

#include <string>

#include "Sources/LauncherCore/ClipboardItem.h"
#include "Sources/OrvaneLauncher/Model/ClipboardWriter.h"

namespace launcher {

// The clipboard watcher and paster as the model uses them. Main thread only.
class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;

  // The history's writer, or null while the history is not open (and for the whole run when it
  // cannot be).
  virtual ClipboardWriter* history() = 0;
  // Puts the item on the clipboard; the watcher does not capture this write again.
  virtual void write(const ClipboardItem& item) = 0;
  // Puts plain text on the clipboard; the watcher does not capture this write again.
  virtual void writeText(const std::string& text) = 0;
  // Whether synthetic key presses reach other applications, which pasting needs.
  virtual bool canPaste() = 0;
  // Tells the user how to let the launcher paste; the answer is not awaited.
  virtual void askToAllowPasting() = 0;
  // Presses the paste keys in the application that was active before the panel.
  virtual void paste() = 0;
};

}  // namespace launcher
