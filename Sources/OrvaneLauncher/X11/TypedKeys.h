#pragma once

#include <cstdint>
#include <memory>

#include <QEvent>
#include <QString>

namespace launcher {

class XcbConnection;

// A key pressed or let go, as a Qt key event carries it.
struct TypedKey {
  QEvent::Type type = QEvent::KeyPress;  // KeyPress or KeyRelease
  int key = 0;                           // a Qt::Key
  Qt::KeyboardModifiers modifiers;
  QString text;  // what the key types, empty for keys that type nothing
};

// Turns the X server's key events into Qt's terms with the server's current keyboard map (XKB),
// for keys that reached a grab of ours rather than Qt's own connection. Use it on the thread
// that owns the connection, while the connection lives.
class TypedKeys {
 public:
  // Reads the core keyboard's map; without XKB every key translates to Qt::Key_unknown.
  explicit TypedKeys(const XcbConnection& x);
  ~TypedKeys();
  TypedKeys(const TypedKeys&) = delete;
  TypedKeys& operator=(const TypedKeys&) = delete;

  // An X key event: its key code and its state field (modifier and group bits).
  TypedKey translate(bool press, std::uint8_t keycode, std::uint16_t state) const;

 private:
  struct Keymap;
  std::unique_ptr<Keymap> keymap_;
};

}  // namespace launcher
