#pragma once

#include <functional>
#include <memory>

#include <QObject>

namespace launcher {

// Watches the whole X display for the Right Alt key (the XKB key RALT, whatever the layout
// makes of it, AltGr included) through XInput2 raw key events. Nothing is grabbed, so every
// program still receives its keys. Main thread only.
class RightAltWatcher final : public QObject {
 public:
  RightAltWatcher();
  ~RightAltWatcher() override;

  // Connects afresh to the display in $DISPLAY and starts watching, dropping any earlier
  // connection. False when there is no display or it lacks XInput 2.2 or XKB.
  bool watch();
  // Whether the display lets a program synthesise input (XTest), the desktop's counterpart of
  // being trusted for accessibility. False without a display.
  bool canSynthesiseInput() const;

  // Right Alt down (true) or up; a key held down may report down again as it repeats.
  std::function<void(bool down)> onRightAlt = [](bool) {};
  // A key other than Right Alt and the modifier keys (Shift, Control, Alt, Super, the lock
  // and level keys) went down.
  std::function<void()> onOtherKeyDown = [] {};

 private:
  struct Connection;
  void readEvents();
  std::unique_ptr<Connection> connection_;
};

}  // namespace launcher
