#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace launcher {

class XcbConnection;

// The desktop's windows as the clipboard needs them: which one is active, what application it
// belongs to, giving the focus back to one, and typing Ctrl+V into it through XTest. Every call
// is a quick round trip to the X server only; use it from one thread (the main one).
class XcbWindows {
 public:
  using Window = std::uint32_t;

  // The X11 properties that name a window's application.
  struct Identity {
    std::string gtkApplicationId;  // _GTK_APPLICATION_ID
    std::string kdeDesktopFile;    // _KDE_NET_WM_DESKTOP_FILE
    std::string windowInstance;    // WM_CLASS, first part
    std::string windowClass;       // WM_CLASS, second part
  };

  // Nothing when no X server can be reached.
  static std::unique_ptr<XcbWindows> open();
  ~XcbWindows();

  // The window manager's _NET_ACTIVE_WINDOW, or the input focus's top-level window where no
  // window manager keeps that property.
  std::optional<Window> activeWindow() const;

  // True for a window of this process (its _NET_WM_PID), such as the launcher's panel.
  bool ownWindow(Window window) const;
  bool exists(Window window) const;
  Identity identity(Window window) const;

  // Asks the window manager to activate the window (as a pager does, which focus-stealing rules
  // allow), or sets the input focus directly where there is no window manager.
  void activate(Window window) const;

  // Whether the server lets this client synthesise input (the XTest extension).
  bool canSynthesiseKeys() const;
  // Presses and releases Ctrl+V, with the key that carries "v" in the current keyboard
  // mapping. False when there is no such key or no XTest.
  bool typeControlV() const;

 private:
  explicit XcbWindows(std::unique_ptr<XcbConnection> x);
  std::string text(Window window, const char* property) const;
  std::optional<Window> topLevel(Window window) const;

  std::unique_ptr<XcbConnection> x_;
};

}  // namespace launcher
