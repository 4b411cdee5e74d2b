#pragma once

#include <memory>
#include <string>
#include <vector>

// The X server as the workspace needs it: the windows of the running applications, the keyboard
// state and the display's power. One connection, opened on first use from $DISPLAY. Main
// thread only.
namespace launcher {

class X11Session final {
 public:
  // What tells a client window's application apart.
  struct Window {
    std::string applicationId;  // _GTK_APPLICATION_ID, empty when unset
    std::string instance;       // WM_CLASS instance name
    std::string className;      // WM_CLASS class name
  };

  X11Session();
  ~X11Session();
  X11Session(const X11Session&) = delete;
  X11Session& operator=(const X11Session&) = delete;

  // The window manager's client list (_NET_CLIENT_LIST) in its order, less windows kept off the
  // task bar and windows that are not normal application windows. Empty without an X server or
  // a window manager that keeps the list.
  std::vector<Window> applicationWindows();
  // Whether any key of the keyboard is down; false without an X server.
  bool anyKeyDown();
  // Turns the display off through DPMS. False without an X server or its DPMS extension.
  bool displayOff();

 private:
  struct Connection;
  Connection* connection();
  std::unique_ptr<Connection> connection_;
};

}  // namespace launcher
