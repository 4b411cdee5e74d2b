#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace launcher {

// One launcher per user session. The first process holds an exclusive lock on
// "orvane-launcher.lock" in the runtime folder ($XDG_RUNTIME_DIR) for its whole life and listens
// on "orvane-launcher.sock" beside it. A later start finds the lock taken, asks the running
// launcher over that socket to show its panel (the desktop's way of reopening an application),
// and ends.
//
// Main thread only; the reopen requests arrive through the Qt event loop.
class SingleInstance final {
 public:
  // The runtime folder that holds the lock and the socket: $XDG_RUNTIME_DIR when it is an absolute
  // path, otherwise a private folder /tmp/orvane-launcher-<uid>.
  static std::filesystem::path runtimeFolder();

  // Takes the lock in `folder`. Null when another process holds it; the reopen request has then
  // been sent to it (best effort: a launcher still starting up may not listen yet).
  static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& folder);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts listening for reopen requests; `onReopen` runs on the main thread for each one.
  // Needs a running QCoreApplication. False when the socket cannot be made (the launcher then
  // runs without it: a second start only ends).
  bool listen(std::function<void()> onReopen);

 private:
  struct Server;
  SingleInstance(int lockFd, std::filesystem::path socketPath);

  int lockFd_;
  std::filesystem::path socketPath_;
  std::unique_ptr<Server> server_;
};

}  // namespace launcher
