#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/Sources/OrvaneLauncher/Clipboard/XcbTestClient.h"

namespace clipboardtest {

// A small top-level window of another application, managed by the session's window manager,
// that names its application the way toolkits do and records the keys it receives.
class TestWindow : public XcbTestClient {
 public:
  struct Application {
    std::string windowInstance;    // WM_CLASS, first part
    std::string windowClass;       // WM_CLASS, second part
    std::string gtkApplicationId;  // _GTK_APPLICATION_ID, when not empty
    std::string kdeDesktopFile;    // _KDE_NET_WM_DESKTOP_FILE, when not empty
    bool thisProcess = false;      // _NET_WM_PID of the test process, as the launcher's panel
  };

  struct KeyPress {
    std::uint8_t keycode;
    std::uint16_t modifiers;
    bool operator==(const KeyPress&) const = default;
  };

  // Returns once the window is mapped and active.
  explicit TestWindow(const Application& application);
  ~TestWindow() override;

  std::uint32_t id() const { return window_; }

  // Asks the window manager to make this window active and waits until it is.
  void activate();
  bool active();

  std::vector<KeyPress> keyPresses();

 private:
  void handle(xcb_generic_event_t* event) override;
  void waitUntilActive();

  xcb_window_t window_;
  xcb_atom_t activeWindow_;
  std::uint32_t currentlyActive_ = 0;
  std::vector<KeyPress> keyPresses_;
};

}  // namespace clipboardtest
