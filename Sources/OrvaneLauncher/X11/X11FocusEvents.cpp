/*
 * Filters the native events Qt receives and emits gained or lost when the watched window's X focus
 * changes. It returns false throughout, so Qt still handles the events.
 */
#include "Sources/OrvaneLauncher/X11/X11FocusEvents.h"

#include <QCoreApplication>
#include <QWidget>

#include <xcb/xcb.h>

namespace launcher {

X11FocusEvents::X11FocusEvents(QWidget& window) : QObject(&window), window_(window) {
  QCoreApplication::instance()->installNativeEventFilter(this);
}

bool X11FocusEvents::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || !window_.isVisible()) {
    return false;
  }
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  const auto window = static_cast<xcb_window_t>(window_.winId());
  // The top bit marks an event sent by a client, so it is masked off the type.
  if ((event->response_type & 0x7f) == XCB_FOCUS_IN) {
    const auto* focusIn = reinterpret_cast<const xcb_focus_in_event_t*>(event);
    if (focusIn->event == window && focusIn->mode != XCB_NOTIFY_MODE_GRAB) {
      emit gained();
    }
    return false;
  }
  if ((event->response_type & 0x7f) != XCB_FOCUS_OUT) {
    return false;
  }
  const auto* focusOut = reinterpret_cast<const xcb_focus_out_event_t*>(event);
  // Inferior means the focus went to a child of this window, so it has not left.
  if (focusOut->event == window && focusOut->mode == XCB_NOTIFY_MODE_NORMAL &&
      focusOut->detail != XCB_NOTIFY_DETAIL_INFERIOR) {
    emit lost();
  }
  return false;
}

}  // namespace launcher
