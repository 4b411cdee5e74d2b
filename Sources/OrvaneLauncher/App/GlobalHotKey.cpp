#include "Sources/OrvaneLauncher/App/GlobalHotKey.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <QSocketNotifier>
#include <QTimer>

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include "Sources/OrvaneLauncher/App/HotKeyCombination.h"

namespace launcher {

namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> reply(T* raw) {
  return Reply<T>(raw, &std::free);
}

// The modifier bits that this server gives Alt, Super and Num Lock, read from its modifier map;
// the usual bits when a key is not mapped to any.
struct ModifierBits {
  std::uint16_t alt = XCB_MOD_MASK_1;
  std::uint16_t super = XCB_MOD_MASK_4;
  std::uint16_t numLock = XCB_MOD_MASK_2;
};

// The symbols of every key code; empty when the server did not answer.
struct KeyboardMapping {
  xcb_keycode_t first = 0;
  Reply<xcb_get_keyboard_mapping_reply_t> map;

  // Every key code whose unshifted symbol is `keysym`.
  std::vector<xcb_keycode_t> keycodesOf(std::uint32_t keysym) const {
    std::vector<xcb_keycode_t> found;
    if (!map || map->keysyms_per_keycode == 0) {
      return found;
    }
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(map.get());
    const int count = xcb_get_keyboard_mapping_keysyms_length(map.get()) / map->keysyms_per_keycode;
    for (int index = 0; index < count; ++index) {
      if (symbols[index * map->keysyms_per_keycode] == keysym) {
        found.push_back(static_cast<xcb_keycode_t>(first + index));
      }
    }
    return found;
  }
};

}  // namespace

struct GlobalHotKey::Connection {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = XCB_NONE;
  std::unique_ptr<QSocketNotifier> notifier;
  // An event read ahead while telling key repeat from a real release.
  xcb_generic_event_t* peeked = nullptr;

  ~Connection() {
    std::free(peeked);
    notifier.reset();
    if (connection != nullptr) {
      xcb_disconnect(connection);
    }
  }

  bool usable() const { return connection != nullptr && !xcb_connection_has_error(connection); }

  xcb_generic_event_t* next() {
    if (peeked != nullptr) {
      return std::exchange(peeked, nullptr);
    }
    return xcb_poll_for_event(connection);
  }

  // The server's whole keyboard mapping, fetched once for every lookup a plan makes.
  KeyboardMapping keyboardMapping() const {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    return KeyboardMapping{
        setup->min_keycode,
        reply(xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr))};
  }

  ModifierBits modifierBitsOfServer(const KeyboardMapping& keyboard) const {
    ModifierBits bits;
    auto map = reply(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!map) {
      return bits;
    }
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    auto bitOf = [&](std::uint32_t left, std::uint32_t right, std::uint16_t fallback) {
      std::vector<xcb_keycode_t> keys = keyboard.keycodesOf(left);
      const std::vector<xcb_keycode_t> more = keyboard.keycodesOf(right);
      keys.insert(keys.end(), more.begin(), more.end());
      for (int modifier = 3; modifier < 8; ++modifier) {  // Mod1 to Mod5
        for (int slot = 0; slot < map->keycodes_per_modifier; ++slot) {
          const xcb_keycode_t code = codes[modifier * map->keycodes_per_modifier + slot];
          for (xcb_keycode_t key : keys) {
            if (code != 0 && code == key) {
              return static_cast<std::uint16_t>(1u << modifier);
            }
          }
        }
      }
      return fallback;
    };
    bits.alt = bitOf(XK_Alt_L, XK_Alt_R, bits.alt);
    bits.super = bitOf(XK_Super_L, XK_Super_R, bits.super);
    bits.numLock = bitOf(XK_Num_Lock, XK_Num_Lock, bits.numLock);
    return bits;
  }
};

GlobalHotKey::GlobalHotKey(QObject* parent) : QObject(parent), x_(std::make_unique<Connection>()) {
  int screenNumber = 0;
  x_->connection = xcb_connect(nullptr, &screenNumber);
  if (!x_->usable()) {
    return;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x_->connection));
  for (int index = 0; index < screenNumber && screens.rem > 0; ++index) {
    xcb_screen_next(&screens);
  }
  x_->root = screens.data->root;
  x_->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(x_->connection),
                                                   QSocketNotifier::Read);
  connect(x_->notifier.get(), &QSocketNotifier::activated, this, &GlobalHotKey::readEvents);
}

GlobalHotKey::~GlobalHotKey() = default;

int GlobalHotKey::apply(std::uint32_t keyCode, const std::vector<std::string>& modifiers) {
  keyCode_ = keyCode;
  modifiers_ = modifiers;
  applied_ = true;
  release();
  const int status = grab(plan());
  // The round trips above may have queued events that the socket will not announce again.
  QTimer::singleShot(0, this, &GlobalHotKey::readEvents);
  return status;
}

void GlobalHotKey::release() {
  if (!x_->usable()) {
    return;
  }
  for (xcb_keycode_t keycode : held_.keycodes) {
    xcb_ungrab_key(x_->connection, keycode, x_->root, XCB_MOD_MASK_ANY);
  }
  xcb_flush(x_->connection);
  held_ = Plan{};
}

GlobalHotKey::Plan GlobalHotKey::plan() const {
  Plan plan;
  if (!x_->usable()) {
    plan.status = statusNoDisplay;
    return plan;
  }
  const std::optional<std::uint32_t> keysym = keysymForMacKeyCode(keyCode_);
  const KeyboardMapping keyboard = x_->keyboardMapping();
  plan.keycodes = keysym ? keyboard.keycodesOf(*keysym) : std::vector<std::uint8_t>{};
  if (plan.keycodes.empty()) {
    plan.status = statusNoSuchKey;
    return plan;
  }
  const unsigned wanted = hotKeyModifiers(modifiers_);
  const ModifierBits server = x_->modifierBitsOfServer(keyboard);
  plan.modifierBits |= (wanted & hotKeyShift) ? XCB_MOD_MASK_SHIFT : 0;
  plan.modifierBits |= (wanted & hotKeyControl) ? XCB_MOD_MASK_CONTROL : 0;
  plan.modifierBits |= (wanted & hotKeyAlt) ? server.alt : 0;
  plan.modifierBits |= (wanted & hotKeySuper) ? server.super : 0;
  plan.numLockBit = server.numLock;
  return plan;
}

int GlobalHotKey::grab(const Plan& plan) {
  if (plan.status != 0) {
    return plan.status;
  }
  // A passive grab matches the modifier state exactly, so Caps Lock or Num Lock being on would
  // hide the combination unless it is grabbed with them as well.
  const std::uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, plan.numLockBit,
                                 static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | plan.numLockBit)};
  std::vector<xcb_void_cookie_t> cookies;
  for (xcb_keycode_t keycode : plan.keycodes) {
    for (std::uint16_t lock : locks) {
      cookies.push_back(xcb_grab_key_checked(x_->connection, 1, x_->root, plan.modifierBits | lock,
                                             keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
  }
  int status = 0;
  for (xcb_void_cookie_t cookie : cookies) {
    if (auto error = reply(xcb_request_check(x_->connection, cookie)); error && status == 0) {
      status = error->error_code;
    }
  }
  held_ = plan;
  if (status != 0) {
    release();
  }
  return status;
}

void GlobalHotKey::readEvents() {
  if (!x_->usable()) {
    return;
  }
  while (xcb_generic_event_t* raw = x_->next()) {
    auto event = reply(raw);
    switch (event->response_type & 0x7f) {
      case XCB_KEY_PRESS: {
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(event.get());
        const bool ourKey = std::find(held_.keycodes.begin(), held_.keycodes.end(),
                                      press->detail) != held_.keycodes.end();
        const std::uint16_t ignored = XCB_MOD_MASK_LOCK | held_.numLockBit;
        const std::uint16_t modifiers = press->state & ~ignored & 0xff;
        if (ourKey && modifiers == held_.modifierBits) {
          pressedKey_ = press->detail;
        }
        break;
      }
      case XCB_KEY_RELEASE: {
        // The server repeats a held key as a release and a press with the same time; swallow
        // both so that holding the combination toggles the panel once.
        auto* release = reinterpret_cast<xcb_key_release_event_t*>(event.get());
        xcb_generic_event_t* following = xcb_poll_for_event(x_->connection);
        if (following != nullptr && (following->response_type & 0x7f) == XCB_KEY_PRESS) {
          auto* press = reinterpret_cast<xcb_key_press_event_t*>(following);
          if (press->detail == release->detail && press->time == release->time) {
            std::free(following);
            x_->peeked = nullptr;
            break;
          }
        }
        x_->peeked = following;
        // Reported once the key is up: the press gave this connection the whole keyboard until
        // then, and a window that takes the focus while another client holds the keyboard is
        // not told so in the usual way.
        if (pressedKey_ && *pressedKey_ == release->detail) {
          pressedKey_.reset();
          emit pressed(release->time);
        }
        break;
      }
      case XCB_MAPPING_NOTIFY: {
        auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event.get());
        // The server also sends this whenever input switches between keyboards (a typing tool
        // after the real keyboard), mostly without any change that matters here: the grab is
        // left alone then, so that no press can slip between a release and a new grab.
        if (applied_ && mapping->request != XCB_MAPPING_POINTER) {
          const Plan next = plan();
          if (next.status != 0 || !held_.grabbed() || !(next == held_)) {
            release();
            emit regrabbed(grab(next));
          }
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace launcher
