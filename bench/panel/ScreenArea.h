#pragma once

// A rectangle of the screen as the user sees it (read from the root window, whatever window is
// on top), read whole over the X connection, to tell when a program has repainted it. Main
// thread only.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <xcb/xcb.h>

namespace panelbench {

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class ScreenArea {
 public:
  ScreenArea() : connection_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~ScreenArea() { xcb_disconnect(connection_); }
  ScreenArea(const ScreenArea&) = delete;
  ScreenArea& operator=(const ScreenArea&) = delete;

  // The area's pixels; empty when the server refuses (the area is off the screen).
  std::string pixels(const Area& area) {
    auto* image = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(area.x),
                      static_cast<int16_t>(area.y), static_cast<uint16_t>(area.width),
                      static_cast<uint16_t>(area.height), ~0u),
        nullptr);
    if (image == nullptr)
      return {};
    std::string bytes(reinterpret_cast<const char*>(xcb_get_image_data(image)),
                      static_cast<std::size_t>(xcb_get_image_data_length(image)));
    std::free(image);
    return bytes;
  }

  // The window's outer area on the screen.
  Area windowArea(xcb_window_t window) {
    Area area;
    auto* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    if (geometry == nullptr)
      return area;
    auto* at = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
    if (at != nullptr) {
      area = {at->dst_x, at->dst_y, geometry->width, geometry->height};
      std::free(at);
    }
    std::free(geometry);
    return area;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_;
};

}  // namespace panelbench
