#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

namespace launcher {

// The launcher's one system-wide hot key on X11: a passive key grab on the root window, made on a
// connection of its own to the X server so that the presses arrive here whatever window has the
// focus. The grab is made also with Caps Lock and Num Lock held, and made again whenever the
// keyboard mapping changes. Key repeat while the combination is held does not count as a press.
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

 signals:
  // The combination was pressed, reported when its key is let go (the keyboard is then free
  // again for the window that answers it); `time` is the X server time of that, which focusing
  // a window in answer to it needs.
  void pressed(std::uint32_t time);
  // The keyboard mapping changed and the combination was grabbed again, with apply's status.
  void regrabbed(int status);

 private:
  struct Connection;
  // What grabbing the combination takes on the server's current keyboard mapping.
  struct Plan {
    int status = 0;                      // non-zero: it cannot be grabbed
    std::vector<std::uint8_t> keycodes;  // every key that carries the key's symbol
    std::uint16_t modifierBits = 0;
    std::uint16_t numLockBit = 0;

    bool grabbed() const { return status == 0 && !keycodes.empty(); }
    friend bool operator==(const Plan&, const Plan&) = default;
  };

  void readEvents();
  Plan plan() const;
  int grab(const Plan& plan);
  void release();

  std::unique_ptr<Connection> x_;
  Plan held_;                               // the grab held; no key codes when none is
  std::optional<std::uint8_t> pressedKey_;  // the combination's key, down
  std::uint32_t keyCode_ = 0;
  std::vector<std::string> modifiers_;
  bool applied_ = false;
};

}  // namespace launcher
