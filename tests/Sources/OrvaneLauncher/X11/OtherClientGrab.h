#pragma once

#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace launcher {

// Another client's passive grab on the root window, held for the test's life. With `mustHold`
// false, a refused grab is not a failure: held() tells.
class OtherClientGrab {
 public:
  OtherClientGrab(std::uint32_t keysym, std::uint16_t modifiers, bool mustHold = true)
      : modifiers_(modifiers) {
    connection_ = xcb_connect(nullptr, nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* map = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(map);
    for (int index = 0; index < count; ++index) {
      if (symbols[index * map->keysyms_per_keycode] == keysym) {
        xcb_generic_error_t* error = xcb_request_check(
            connection_,
            xcb_grab_key_checked(connection_, 1, root_, modifiers,
                                 static_cast<xcb_keycode_t>(setup->min_keycode + index),
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (mustHold) {
          EXPECT_EQ(error, nullptr);
        }
        held_ = held_ && error == nullptr;
        std::free(error);
      }
    }
    std::free(map);
  }
  // Whether every key that carries the symbol was grabbed.
  bool held() const { return held_; }

  // The grab is let go with a request the server has answered before the connection closes: a
  // bare disconnect is noticed by the server some time later, after a test's next grab may
  // already have been refused.
  ~OtherClientGrab() {
    std::free(xcb_request_check(
        connection_, xcb_ungrab_key_checked(connection_, XCB_GRAB_ANY, root_, modifiers_)));
    xcb_disconnect(connection_);
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_;
  std::uint16_t modifiers_;
  bool held_ = true;
};

}  // namespace launcher
