/*
 * Polls the keyboard through single-shot timers, each check queuing the next with one try fewer
 * until the action runs.
 */
#include "Sources/OrvaneLauncher/X11/KeyReleaseWait.h"

#include <QTimer>

#include "Sources/OrvaneLauncher/X11/X11Session.h"

namespace launcher {
namespace {

constexpr int keyPollMs = 50;
constexpr int keyPollTries = 100;

}  // namespace

KeyReleaseWait::KeyReleaseWait(X11Session& session) : session_(session) {}

KeyReleaseWait::~KeyReleaseWait() {
  *alive_ = false;
}

void KeyReleaseWait::then(std::function<void()> action) {
  check(std::move(action), keyPollTries);
}

void KeyReleaseWait::check(std::function<void()> action, int triesLeft) {
  if (triesLeft == 0 || !session_.anyKeyDown()) {
    action();
    return;
  }
  // The lambda shares ownership of the flag, so it can test it before using `this`, which may be
  // gone.
  QTimer::singleShot(keyPollMs, [this, alive = alive_, action = std::move(action), triesLeft] {
    if (*alive)
      check(action, triesLeft - 1);
  });
}

}  // namespace launcher
