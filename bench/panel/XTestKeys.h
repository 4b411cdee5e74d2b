#pragma once

// Key presses sent to the display through XTest, as a keyboard would send them. Main thread
// only.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace panelbench {

class XTestKeys {
 public:
  XTestKeys() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~XTestKeys() { xcb_disconnect(connection_); }
  XTestKeys(const XTestKeys&) = delete;
  XTestKeys& operator=(const XTestKeys&) = delete;

  // The key code that types `keysym` without a modifier, or 0.
  std::uint8_t keycode(std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* map = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
    std::uint8_t found = 0;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(map);
    for (int key = 0; key < count && found == 0; ++key) {
      if (symbols[key * map->keysyms_per_keycode] == keysym)
        found = static_cast<std::uint8_t>(setup->min_keycode + key);
    }
    std::free(map);
    return found;
  }

  // Presses the keys in order and releases them in reverse, then waits for the server to have
  // them.
  void chord(const std::vector<std::uint8_t>& keys) {
    for (std::uint8_t key : keys)
      xcb_test_fake_input(connection_, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
      xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_;
};

}  // namespace panelbench
