#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TemporaryFolder.h"
#include "tests/support/desktop/ChildProcess.h"

namespace testsupport {

// A private desktop for the tests of one process: its own X server (Xvfb on a display it picks
// itself, so that tests run in parallel), openbox with a configuration that binds no keys,
// temporary HOME and XDG folders, QT_QPA_PLATFORM=xcb, QT_SCALE_FACTOR=1 and the C.UTF-8 locale.
// The constructor returns once the window manager runs; the destructor ends every program it
// started, removes the folders and restores the environment.
//
// The session sets the process's environment (DISPLAY, HOME, XDG_*, ...), so there is one at a
// time per process, and it must exist before anything reads that environment: create it before
// QApplication (and before any GLib or Qt call that caches the home folders), for example in a
// GoogleTest environment or at the top of main:
//
//   testsupport::DesktopSession desktop;
//   QApplication app(argc, argv);  // connects to desktop.display()
//
// Programs that the test starts (xclip, xdotool) inherit the session through the environment.
class DesktopSession {
 public:
  DesktopSession();
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // The X display name, such as ":3".
  const std::string& display() const { return display_; }
  // The temporary home folder; XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME
  // are its .config, .local/share, .cache and .local/state, XDG_RUNTIME_DIR is a 0700 folder.
  const std::filesystem::path& home() const { return folder_.path(); }
  std::filesystem::path configHome() const { return home() / ".config"; }
  std::filesystem::path dataHome() const { return home() / ".local" / "share"; }
  std::filesystem::path runtimeDir() const;

 private:
  // Sets one variable for the session's life; the old value comes back in the destructor.
  void setVariable(const std::string& name, const std::optional<std::string>& value);
  void startXServer();
  void startWindowManager();

  TemporaryFolder folder_;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedVariables_;
  std::string display_;
  std::unique_ptr<ChildProcess> xserver_;
  std::unique_ptr<ChildProcess> windowManager_;
};

}  // namespace testsupport
