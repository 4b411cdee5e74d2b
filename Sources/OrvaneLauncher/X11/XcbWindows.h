#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace launcher {

class XcbConnection;

// The desktop's windows as the clipboard needs them: which one is active, what application it
// belongs to, giving the focus back to one, and typing a paste's keys into it through XTest. Every
// call is a quick round trip to the X server only; use it from one thread (the main one).
class XcbWindows {
 public:
  using Window = std::uint32_t;

  // The X11 properties that name a window's application.
  struct Identity {
    std::string gtkApplicationId;  // _GTK_APPLICATION_ID
    std::string kdeDesktopFile;    // _KDE_NET_WM_DESKTOP_FILE
    std::string windowInstance;    // WM_CLASS, first part
    std::string windowClass;       // WM_CLASS, second part
    std::string title;             // _NET_WM_NAME, or WM_NAME where a client sets only that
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
  // Presses the keys with these symbols in order, then releases them in reverse order (Ctrl+V is
  // {Control_L, v}), with the keys that carry them in the current keyboard mapping. False when
  // one has no key, or there is no XTest.
  bool typeKeys(const std::vector<std::uint32_t>& keysyms) const;

 private:
  explicit XcbWindows(std::unique_ptr<XcbConnection> x);
  std::string text(Window window, const char* property) const;
  std::optional<Window> topLevel(Window window) const;

  std::unique_ptr<XcbConnection> x_;
};

}  // namespace launcher
