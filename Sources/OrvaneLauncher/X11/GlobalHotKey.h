#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

class QSocketNotifier;

#include "Sources/OrvaneLauncher/X11/TypedKeys.h"

namespace launcher {

class XcbConnection;

// The launcher's one system-wide hot key on X11: a passive key grab on the root window, made on a
// connection of its own to the X server so that the presses arrive here whatever window has the
// focus. The grab is made also with Caps Lock and Num Lock held, and made again whenever the
// keyboard mapping changes. Key repeat while the combination is held does not count as a press.
//
// A press is reported at once, while the key is still down. The grab freezes the keyboard until
// the press is answered, so a window shown in answer can have every key typed after the hot key:
// `holdKeys()` keeps the keyboard grabbed past the key's release, and `handKeysTo()` ends that
// once the window has the focus and gives it the keys typed meanwhile.
//
// Main thread only (the connection is read through the Qt event loop).
class GlobalHotKey final : public QObject {
  Q_OBJECT

 public:
  // apply's answer when there is no X server to talk to.
  static constexpr int statusNoDisplay = -1;
  // apply's answer when the key code has no key on this keyboard.
  static constexpr int statusNoSuchKey = -2;

  // Connects to the display named by $DISPLAY. Without one every apply answers statusNoDisplay.
  explicit GlobalHotKey(QObject* parent = nullptr);
  ~GlobalHotKey() override;

  // Releases the grab held, if any, then grabs the combination: a macOS virtual key code and
  // macOS modifier names (HotKeyCombination.h). 0 when the grab is held, otherwise the X error
  // code (BadAccess, 10, when another client holds the combination) or one of the negative
  // statuses above; after a failure no grab is held.
  int apply(std::uint32_t keyCode, const std::vector<std::string>& modifiers);

  // Called from a slot of `pressed`: keeps the keyboard for this connection after the
  // combination's key is let go, and keeps every key typed, until handKeysTo() hands them over.
  void holdKeys();
  bool holding() const { return holding_; }

  // Ends the hold once `window` has the X input focus (or, when it does not get it, after a
  // second) and the combination's key is up; then `deliver` receives the keys typed since the
  // press, in order. Keys typed after that go to the focused window as usual. With `window` 0
  // the hold ends as soon as the key is up and the kept keys are dropped.
  void handKeysTo(std::uint32_t window, std::function<void(std::vector<TypedKey>)> deliver);

 signals:
  // The combination was pressed (reported once while it is held); `time` is the X server time
  // of the press, which focusing a window in answer to it needs. The keyboard stays frozen until
  // the slots return.
  void pressed(std::uint32_t time);
  // The keyboard mapping changed and the combination was grabbed again, with apply's status.
  void regrabbed(int status);

 private:
  // What grabbing the combination takes on the server's current keyboard mapping.
  struct Plan {
    int status = 0;                      // non-zero: it cannot be grabbed
    std::vector<std::uint8_t> keycodes;  // every key that carries the key's symbol
    std::uint16_t modifierBits = 0;
    std::uint16_t numLockBit = 0;

    bool grabbed() const { return status == 0 && !keycodes.empty(); }
    friend bool operator==(const Plan&, const Plan&) = default;
  };

  bool usable() const;
  void readEvents();
  void keyPressed(std::uint8_t keycode, std::uint16_t state, std::uint32_t time);
  void handOverWhenReady();
  Plan plan() const;
  int grab(const Plan& plan);
  void release();

  std::unique_ptr<XcbConnection> x_;           // nothing without an X server
  std::unique_ptr<QSocketNotifier> notifier_;  // goes before the connection it reads
  Plan held_;                                  // the grab held; no key codes when none is
  std::optional<std::uint8_t> pressedKey_;     // the combination's key, down
  struct Release {
    std::uint8_t keycode;
    std::uint32_t time;
  };
  std::optional<Release> lastRelease_;  // the combination's key's last release
  std::uint32_t keyCode_ = 0;
  std::vector<std::string> modifiers_;
  bool applied_ = false;

  // The hold after a press: the keys kept, and where they go.
  struct KeptKey {
    bool press;
    std::uint8_t keycode;
    std::uint16_t state;
  };
  bool holdAsked_ = false;
  bool holding_ = false;
  std::vector<KeptKey> kept_;
  std::uint32_t handTo_ = 0;
  std::function<void(std::vector<TypedKey>)> deliver_;
  std::chrono::steady_clock::time_point focusDeadline_;
  QTimer handOver_;
};

}  // namespace launcher
