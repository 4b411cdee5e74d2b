#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TemporaryFolder.h"
#include "tests/support/desktop/BackgroundProgram.h"

namespace testsupport {

// A Secret Service for one test: gnome-keyring-daemon in a temporary home, its login collection
// created and unlocked with a password fed on standard input, so that nothing ever prompts.
//
// It runs on a private D-Bus session bus that is started with the first session and lives as
// long as the test process: GLib keeps one shared session-bus connection per process and never
// replaces it, so the bus must not change under it. That bus activates nothing, and
// DBUS_SESSION_BUS_ADDRESS names it from the first session on. Each session starts a fresh
// keyring daemon; the destructor ends it and waits until its name has left the bus. Sessions
// therefore must not overlap. Throws std::runtime_error (with the daemons' output) when a daemon
// does not come up.
class KeyringSession {
 public:
  enum class Keyring {
    unlocked,  // the login collection is open
    locked,    // the login collection exists but is locked, as after a screen lock
    none,      // no Secret Service on the bus at all
  };

  explicit KeyringSession(Keyring keyring = Keyring::unlocked);
  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  // Locks the login collection; items stay, reading them would need the password again.
  void lock();

  // The object paths of the items that carry all of `attributes`, locked or not (a search never
  // unlocks anything).
  std::vector<std::string> itemPaths(const std::map<std::string, std::string>& attributes) const;

  // The bus's address, as DBUS_SESSION_BUS_ADDRESS holds it.
  static std::string busAddress();
  // The keyring daemon's home; the keyring files live under its .local/share/keyrings.
  std::filesystem::path home() const { return folder_ / "home"; }
  // What the keyring daemon wrote, for a failing test's message.
  std::filesystem::path logFile() const { return folder_ / "keyring.log"; }

 private:
  TemporaryFolder folder_{"orvane-keyring"};
  std::unique_ptr<BackgroundProgram> keyring_;
};

}  // namespace testsupport
