#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/desktop/BackgroundProgram.h"
#include "tests/support/desktop/KeyringSession.h"
#include "tests/support/desktop/SoundServer.h"

namespace testsupport {

// A private desktop for the tests of one process: its own X server (Xvfb on a display that it
// picks itself, so that tests run in parallel), openbox with a configuration that binds no keys,
// a Secret Service with an unlocked keyring on a private session bus (KeyringSession), on request
// a sound server with a null sink (SoundServer), temporary HOME and XDG folders,
// QT_QPA_PLATFORM=xcb, QT_SCALE_FACTOR=1 and the C.UTF-8 locale. The constructor returns once
// the window manager runs; the destructor ends every program it started, removes the folders
// and restores the environment.
//
// The session sets this process's environment (DISPLAY, HOME, XDG_*, ...), so there is one at a
// time, and it must exist before anything reads that environment: create it before the Qt
// application object and before any GLib call that caches the home folders, for example in a
// GoogleTest environment or at the top of main:
//
//   testsupport::DesktopSession desktop;
//   QApplication app(argc, argv);  // connects to desktop.display()
//
// Programs that the test starts (xclip, xdotool) inherit the session through the environment.
// Throws std::runtime_error, with the failing program's output, when a part does not start.
class DesktopSession {
 public:
  struct Options {
    // The keyring the session starts; nothing when the test runs its own KeyringSession.
    std::optional<KeyringSession::Keyring> keyring = KeyringSession::Keyring::unlocked;
    // Whether to start a sound server (PULSE_SERVER names it).
    bool sound = false;
  };

  DesktopSession();
  explicit DesktopSession(const Options& options);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // The X display name, such as ":3".
  const std::string& display() const { return display_; }
  // The temporary home folder; XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
  // XDG_STATE_HOME are its .config, .local/share, .cache and .local/state.
  const std::filesystem::path& home() const { return folder_.path(); }
  std::filesystem::path configHome() const { return home() / ".config"; }
  std::filesystem::path dataHome() const { return home() / ".local" / "share"; }
  // XDG_RUNTIME_DIR, private to the user (0700).
  std::filesystem::path runtimeDir() const { return home() / "runtime"; }

  // The session's keyring; only when Options::keyring asked for one.
  KeyringSession& keyring() { return *keyring_; }

 private:
  void startXServer();
  void startWindowManager();

  TemporaryFolder folder_;
  std::unique_ptr<ScopedEnvironment> environment_;
  std::unique_ptr<BackgroundProgram> xserver_;
  std::string display_;
  std::unique_ptr<ScopedEnvironment> displayVariable_;
  std::unique_ptr<BackgroundProgram> windowManager_;
  std::unique_ptr<KeyringSession> keyring_;
  std::unique_ptr<SoundServer> sound_;
};

}  // namespace testsupport
