#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class QWidget;

namespace launcher {

// Tells when the X server gives one window the keyboard focus and when another window takes it,
// from the events on Qt's own connection. Qt learns of the focus only through its own idea of
// the active window, which it may never form when the window was focused right after a key grab
// (the hot key's); the server's focus change is the sure sign. A grab taking the keyboard for a
// moment is neither. Only while the window is visible.
//
// Main thread only; the window must outlive this object (make it the parent).
class X11FocusEvents final : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  // Starts watching at once.
  explicit X11FocusEvents(QWidget& window);

 signals:
  void gained();
  void lost();

 protected:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  QWidget& window_;
};

}  // namespace launcher
