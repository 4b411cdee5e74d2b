#include "Sources/OrvaneLauncher/X11/GlobalHotKey.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <QSocketNotifier>
#include <QTimer>

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include "Sources/OrvaneLauncher/X11/HotKeyCombination.h"
#include "Sources/OrvaneLauncher/X11/XcbConnection.h"

namespace launcher {

namespace {

using namespace std::chrono_literals;

// How long a window shown in answer to the hot key may take to get the focus before the keys
// typed meanwhile go to it anyway, and how often that is looked at.
constexpr auto focusLimit = 1s;
constexpr auto focusCheck = 10ms;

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
  XcbReply<xcb_get_keyboard_mapping_reply_t> map{nullptr, &free};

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

// The server's whole keyboard mapping, fetched once for every lookup a plan makes.
KeyboardMapping keyboardMapping(const XcbConnection& x) {
  xcb_connection_t* connection = x.get();
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  return KeyboardMapping{
      setup->min_keycode,
      xcbReply(xcb_get_keyboard_mapping_reply(
          connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr))};
}

ModifierBits modifierBitsOfServer(const XcbConnection& x, const KeyboardMapping& keyboard) {
  ModifierBits bits;
  auto map =
      xcbReply(xcb_get_modifier_mapping_reply(x.get(), xcb_get_modifier_mapping(x.get()), nullptr));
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

}  // namespace

GlobalHotKey::GlobalHotKey(QObject* parent) : QObject(parent), x_(XcbConnection::open()) {
  if (!usable()) {
    return;
  }
  notifier_ =
      std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(x_->get()), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &GlobalHotKey::readEvents);
  connect(&handOver_, &QTimer::timeout, this, &GlobalHotKey::handOverWhenReady);
}

GlobalHotKey::~GlobalHotKey() = default;

bool GlobalHotKey::usable() const {
  return x_ != nullptr && !x_->broken();
}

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
  if (!usable()) {
    return;
  }
  for (xcb_keycode_t keycode : held_.keycodes) {
    xcb_ungrab_key(x_->get(), keycode, x_->root(), XCB_MOD_MASK_ANY);
  }
  xcb_flush(x_->get());
  held_ = Plan{};
}

GlobalHotKey::Plan GlobalHotKey::plan() const {
  Plan plan;
  if (!usable()) {
    plan.status = statusNoDisplay;
    return plan;
  }
  const std::optional<std::uint32_t> keysym = keysymForMacKeyCode(keyCode_);
  const KeyboardMapping keyboard = keyboardMapping(*x_);
  plan.keycodes = keysym ? keyboard.keycodesOf(*keysym) : std::vector<std::uint8_t>{};
  if (plan.keycodes.empty()) {
    plan.status = statusNoSuchKey;
    return plan;
  }
  const unsigned wanted = hotKeyModifiers(modifiers_);
  const ModifierBits server = modifierBitsOfServer(*x_, keyboard);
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
      // The keyboard freezes at the press until readEvents() answers it, so that no key typed
      // right after the hot key can reach another window before the answer is decided.
      cookies.push_back(xcb_grab_key_checked(x_->get(), 1, x_->root(), plan.modifierBits | lock,
                                             keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC));
    }
  }
  int status = 0;
  for (xcb_void_cookie_t cookie : cookies) {
    if (auto error = xcbReply(xcb_request_check(x_->get(), cookie)); error && status == 0) {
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
  if (!usable()) {
    return;
  }
  while (xcb_generic_event_t* raw = xcb_poll_for_event(x_->get())) {
    auto event = xcbReply(raw);
    switch (event->response_type & 0x7f) {
      case XCB_KEY_PRESS: {
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(event.get());
        keyPressed(press->detail, press->state, press->time);
        break;
      }
      case XCB_KEY_RELEASE: {
        auto* release = reinterpret_cast<xcb_key_release_event_t*>(event.get());
        if (pressedKey_ && *pressedKey_ == release->detail) {
          pressedKey_.reset();
          lastRelease_ = {release->detail, release->time};
        } else if (holding_) {
          kept_.push_back({false, release->detail, release->state});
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

void GlobalHotKey::keyPressed(std::uint8_t keycode, std::uint16_t state, std::uint32_t time) {
  const bool ourKey =
      std::find(held_.keycodes.begin(), held_.keycodes.end(), keycode) != held_.keycodes.end();
  const std::uint16_t ignored = XCB_MOD_MASK_LOCK | held_.numLockBit;
  const bool combination = ourKey && (state & ~ignored & 0xff) == held_.modifierBits;
  // The server repeats a held key as a release and a press with the same time: holding the
  // combination toggles the panel once.
  const bool repeat = pressedKey_ == keycode || (lastRelease_ && lastRelease_->keycode == keycode &&
                                                 lastRelease_->time == time);
  if (combination && repeat) {
    pressedKey_ = keycode;
  } else if (combination) {
    pressedKey_ = keycode;
    holdAsked_ = false;
    emit pressed(time);
    if (holdAsked_ && !holding_) {
      // Taking the keyboard outright turns the key's grab into one that outlasts the key.
      auto grab = xcbReply(
          xcb_grab_keyboard_reply(x_->get(),
                                  xcb_grab_keyboard(x_->get(), 0, x_->root(), XCB_CURRENT_TIME,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                  nullptr));
      holding_ = grab && grab->status == XCB_GRAB_STATUS_SUCCESS;
      kept_.clear();
    }
  } else if (holding_) {
    kept_.push_back({true, keycode, state});
  }
  // Every press that reaches this connection may have come through the freezing grab.
  xcb_allow_events(x_->get(), XCB_ALLOW_ASYNC_KEYBOARD, XCB_CURRENT_TIME);
  xcb_flush(x_->get());
}

void GlobalHotKey::holdKeys() {
  holdAsked_ = true;
}

void GlobalHotKey::handKeysTo(std::uint32_t window,
                              std::function<void(std::vector<TypedKey>)> deliver) {
  if (!holding_) {
    return;
  }
  handTo_ = window;
  deliver_ = std::move(deliver);
  focusDeadline_ = std::chrono::steady_clock::now() + focusLimit;
  handOver_.start(focusCheck);
}

void GlobalHotKey::handOverWhenReady() {
  readEvents();
  if (!holding_ || pressedKey_) {
    return;
  }
  if (handTo_ != 0 && std::chrono::steady_clock::now() < focusDeadline_) {
    auto focus =
        xcbReply(xcb_get_input_focus_reply(x_->get(), xcb_get_input_focus(x_->get()), nullptr));
    if (!focus || focus->focus != handTo_) {
      return;
    }
  }
  handOver_.stop();
  xcb_ungrab_keyboard(x_->get(), XCB_CURRENT_TIME);
  // Every key the server took before the release of the keyboard arrives before this reply.
  x_->sync();
  readEvents();
  holding_ = false;
  std::vector<KeptKey> kept = std::exchange(kept_, {});
  std::function<void(std::vector<TypedKey>)> deliver = std::exchange(deliver_, nullptr);
  if (handTo_ == 0 || !deliver) {
    return;
  }
  const TypedKeys keys(*x_);
  std::vector<TypedKey> typed;
  for (const KeptKey& key : kept) {
    typed.push_back(keys.translate(key.press, key.keycode, key.state));
  }
  deliver(std::move(typed));
}

}  // namespace launcher
