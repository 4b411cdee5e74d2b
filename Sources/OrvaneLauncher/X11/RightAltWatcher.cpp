#include "Sources/OrvaneLauncher/X11/RightAltWatcher.h"

#include <cstdlib>
#include <set>

#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <QSocketNotifier>

#include "Sources/OrvaneLauncher/X11/XcbConnection.h"

namespace launcher {

namespace {

// Keysyms of the modifier keys: Shift, Control, Caps and Shift Lock, Meta, Alt, Super, Hyper
// (0xffe1 to 0xffee), the ISO lock, latch and level keys (0xfe01 to 0xfe0f), Mode_switch and
// Num_Lock.
bool isModifierKeysym(xkb_keysym_t sym) {
  return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) ||
         (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Level5_Lock) ||
         sym == XKB_KEY_Mode_switch || sym == XKB_KEY_Num_Lock;
}

}  // namespace

struct RightAltWatcher::Connection {
  std::unique_ptr<XcbConnection> x;
  std::uint8_t inputOpcode = 0;
  xkb_keycode_t rightAlt = XKB_KEYCODE_INVALID;
  std::set<xkb_keycode_t> modifiers;
  std::unique_ptr<QSocketNotifier> notifier;

  ~Connection() { notifier.reset(); }

  // Finds RALT and the modifier keys in the core keyboard's keymap.
  bool readKeymap() {
    xcb_connection_t* xcb = x->get();
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
      return false;
    xkb_keymap* keymap = nullptr;
    if (xkb_x11_setup_xkb_extension(
            xcb, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
      const std::int32_t keyboard = xkb_x11_get_core_keyboard_device_id(xcb);
      if (keyboard != -1)
        keymap =
            xkb_x11_keymap_new_from_device(context, xcb, keyboard, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    xkb_context_unref(context);
    if (!keymap)
      return false;
    rightAlt = xkb_keymap_key_by_name(keymap, "RALT");
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap);
         ++key) {
      const xkb_keysym_t* syms = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms);
      for (int i = 0; i < count; ++i)
        if (isModifierKeysym(syms[i]))
          modifiers.insert(key);
    }
    xkb_keymap_unref(keymap);
    return true;
  }

  // Asks for raw key presses and releases of every keyboard, which XInput 2.1 and later send
  // to any client that selects them on the root window, grabs or not.
  bool selectRawKeys() {
    xcb_connection_t* xcb = x->get();
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(xcb, &xcb_input_id);
    if (!input || !input->present)
      return false;
    inputOpcode = input->major_opcode;
    auto* version =
        xcb_input_xi_query_version_reply(xcb, xcb_input_xi_query_version(xcb, 2, 2), nullptr);
    const bool recent = version && (version->major_version > 2 ||
                                    (version->major_version == 2 && version->minor_version >= 2));
    std::free(version);
    if (!recent)
      return false;
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t mask;
    } mask = {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
              XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    auto error = xcbReply(
        xcb_request_check(xcb, xcb_input_xi_select_events_checked(xcb, x->root(), 1, &mask.head)));
    return !error;
  }
};

RightAltWatcher::RightAltWatcher() = default;

RightAltWatcher::~RightAltWatcher() = default;

bool RightAltWatcher::watch() {
  connection_.reset();
  auto connection = std::make_unique<Connection>();
  connection->x = XcbConnection::open();
  if (!connection->x || !connection->readKeymap() || !connection->selectRawKeys())
    return false;
  connection->notifier = std::make_unique<QSocketNotifier>(
      xcb_get_file_descriptor(connection->x->get()), QSocketNotifier::Read);
  QObject::connect(connection->notifier.get(), &QSocketNotifier::activated, this,
                   [this] { readEvents(); });
  connection_ = std::move(connection);
  // Replies read above may have queued events already.
  readEvents();
  return true;
}

bool RightAltWatcher::canSynthesiseInput() const {
  if (!connection_)
    return false;
  const xcb_query_extension_reply_t* test =
      xcb_get_extension_data(connection_->x->get(), &xcb_test_id);
  return test && test->present;
}

void RightAltWatcher::readEvents() {
  // Handlers may call watch(), which replaces the connection: read through a local pointer and
  // stop as soon as it changes.
  Connection* connection = connection_.get();
  while (connection && connection == connection_.get()) {
    xcb_generic_event_t* event = xcb_poll_for_event(connection->x->get());
    if (!event)
      break;
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    const bool rawKey = (event->response_type & 0x7f) == XCB_GE_GENERIC &&
                        generic->extension == connection->inputOpcode &&
                        (generic->event_type == XCB_INPUT_RAW_KEY_PRESS ||
                         generic->event_type == XCB_INPUT_RAW_KEY_RELEASE);
    const auto* key = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
    const bool press = rawKey && generic->event_type == XCB_INPUT_RAW_KEY_PRESS;
    const xkb_keycode_t code = rawKey ? key->detail : XKB_KEYCODE_INVALID;
    std::free(event);
    if (!rawKey)
      continue;
    if (code == connection->rightAlt)
      onRightAlt(press);
    else if (press && !connection->modifiers.contains(code))
      onOtherKeyDown();
  }
  // The display went away: stop listening to a dead socket.
  if (connection && connection == connection_.get() && connection->x->broken())
    connection->notifier->setEnabled(false);
}

}  // namespace launcher
