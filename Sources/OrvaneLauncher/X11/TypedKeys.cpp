/*
 * Turns raw X key codes into Qt key values by loading the server's keyboard map into libxkbcommon
 * once, at construction, and looking events up in it. When a step of that setup fails the xkb
 * state stays null, and translate then gives the modifiers but Qt::Key_unknown and no text.
 * translate is const yet rewrites the shared xkb state, so two threads must not call it at once.
 */
#include "Sources/OrvaneLauncher/X11/TypedKeys.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <QChar>

#include "Sources/OrvaneLauncher/X11/XcbConnection.h"

namespace launcher {

namespace {

// The keys that type no character, by their symbol.
int specialKey(xkb_keysym_t symbol) {
  struct Pair {
    xkb_keysym_t symbol;
    int key;
  };
  // Shift with Tab usually produces ISO_Left_Tab, a symbol of its own, hence the Backtab entry.
  static constexpr Pair pairs[] = {
      {XKB_KEY_Return, Qt::Key_Return},
      {XKB_KEY_KP_Enter, Qt::Key_Enter},
      {XKB_KEY_Escape, Qt::Key_Escape},
      {XKB_KEY_BackSpace, Qt::Key_Backspace},
      {XKB_KEY_Tab, Qt::Key_Tab},
      {XKB_KEY_ISO_Left_Tab, Qt::Key_Backtab},
      {XKB_KEY_Delete, Qt::Key_Delete},
      {XKB_KEY_Insert, Qt::Key_Insert},
      {XKB_KEY_Home, Qt::Key_Home},
      {XKB_KEY_End, Qt::Key_End},
      {XKB_KEY_Left, Qt::Key_Left},
      {XKB_KEY_Right, Qt::Key_Right},
      {XKB_KEY_Up, Qt::Key_Up},
      {XKB_KEY_Down, Qt::Key_Down},
      {XKB_KEY_Page_Up, Qt::Key_PageUp},
      {XKB_KEY_Page_Down, Qt::Key_PageDown},
      {XKB_KEY_Shift_L, Qt::Key_Shift},
      {XKB_KEY_Shift_R, Qt::Key_Shift},
      {XKB_KEY_Control_L, Qt::Key_Control},
      {XKB_KEY_Control_R, Qt::Key_Control},
      {XKB_KEY_Alt_L, Qt::Key_Alt},
      {XKB_KEY_Alt_R, Qt::Key_Alt},
      {XKB_KEY_Super_L, Qt::Key_Meta},
      {XKB_KEY_Super_R, Qt::Key_Meta},
  };
  for (const Pair& pair : pairs) {
    if (pair.symbol == symbol) {
      return pair.key;
    }
  }
  return 0;
}

// Mod1 and Mod4 are taken as Alt and Super, their customary places. The lock and other bits are
// dropped: state 0x14 (Control and Mod2) gives Control alone. X reports the state from before the
// event, so pressing Shift itself comes without ShiftModifier.
Qt::KeyboardModifiers modifiersOf(std::uint16_t state) {
  Qt::KeyboardModifiers modifiers;
  modifiers.setFlag(Qt::ShiftModifier, (state & XCB_MOD_MASK_SHIFT) != 0);
  modifiers.setFlag(Qt::ControlModifier, (state & XCB_MOD_MASK_CONTROL) != 0);
  modifiers.setFlag(Qt::AltModifier, (state & XCB_MOD_MASK_1) != 0);
  modifiers.setFlag(Qt::MetaModifier, (state & XCB_MOD_MASK_4) != 0);
  return modifiers;
}

}  // namespace

struct TypedKeys::Keymap {
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;

  ~Keymap() {
    if (state != nullptr) {
      xkb_state_unref(state);
    }
    if (keymap != nullptr) {
      xkb_keymap_unref(keymap);
    }
  }
};

TypedKeys::TypedKeys(const XcbConnection& x) : keymap_(std::make_unique<Keymap>()) {
  xcb_connection_t* connection = x.get();
  if (xkb_x11_setup_xkb_extension(
          connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) == 0) {
    return;
  }
  const std::int32_t keyboard = xkb_x11_get_core_keyboard_device_id(connection);
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (keyboard == -1 || context == nullptr) {
    // Either of the two may have failed; unref accepts a null context.
    xkb_context_unref(context);
    return;
  }
  keymap_->keymap =
      xkb_x11_keymap_new_from_device(context, connection, keyboard, XKB_KEYMAP_COMPILE_NO_FLAGS);
  // The keymap holds its own reference to the context.
  xkb_context_unref(context);
  if (keymap_->keymap != nullptr) {
    keymap_->state = xkb_state_new(keymap_->keymap);
  }
}

TypedKeys::~TypedKeys() = default;

// The xkb state is replaced from the event's bits, so a call does not depend on earlier ones.
// State 0x2001 is Shift in group 1: the low byte is 0x01, and 0x2001 >> 13 is 1.
TypedKey TypedKeys::translate(bool press, std::uint8_t keycode, std::uint16_t state) const {
  TypedKey typed;
  typed.type = press ? QEvent::KeyPress : QEvent::KeyRelease;
  typed.modifiers = modifiersOf(state);
  typed.key = Qt::Key_unknown;
  if (keymap_->state == nullptr) {
    return typed;
  }
  // The core state's low byte holds the real modifiers in XKB's order; bits 13 and 14 the group.
  xkb_state_update_mask(keymap_->state, state & 0xff, 0, 0, 0, 0, (state >> 13) & 3);
  // The table goes first because Return, Tab and Escape also convert to control characters, and
  // Return would otherwise become key 0x0d. A letter takes the second path: 'a' (0x61) becomes
  // 0x41, Qt::Key_A.
  const xkb_keysym_t symbol = xkb_state_key_get_one_sym(keymap_->state, keycode);
  if (const int special = specialKey(symbol); special != 0) {
    typed.key = special;
  } else if (const std::uint32_t character = xkb_keysym_to_utf32(symbol); character != 0) {
    // Qt names a letter's key by its upper-case form, whatever the case typed.
    typed.key = static_cast<int>(QChar::toUpper(character));
  }
  char text[16] = {};
  xkb_state_key_get_utf8(keymap_->state, keycode, text, sizeof text);
  typed.text = QString::fromUtf8(text);
  return typed;
}

}  // namespace launcher
