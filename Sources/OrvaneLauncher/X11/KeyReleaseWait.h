#pragma once

#include <functional>
#include <memory>

namespace launcher {

class X11Session;

// Runs an action once no key of the keyboard is down, as turning the display off needs: a key
// released after the display went off would wake it at once. Checks every 50 ms; after 5 s of
// keys held the action runs anyway. Main thread only (a Qt timer does the checks); the session
// must outlive this object, and an action still waiting when it is destroyed never runs.
class KeyReleaseWait final {
 public:
  explicit KeyReleaseWait(X11Session& session);
  ~KeyReleaseWait();
  KeyReleaseWait(const KeyReleaseWait&) = delete;
  KeyReleaseWait& operator=(const KeyReleaseWait&) = delete;

  // Runs `action` now when no key is down, or later from the event loop.
  void then(std::function<void()> action);

 private:
  void check(std::function<void()> action, int triesLeft);

  X11Session& session_;
  // Told to checks still queued, so that none runs after this object.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace launcher
